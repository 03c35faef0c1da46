// The download pump: sends the sessions' queued files (download_queue.h) as
// start, 64 KiB chunk and complete records, paced by each connection's unsent
// output so a slow reader never holds more than the limit plus one chunk in
// memory, and by a share of file reads per pass so a crowd of downloaders
// cannot stall the loop. Main thread only.
#pragma once

#include <cstddef>

#include "server/core/server_fwd.h"

namespace orvane::server::media {

// One pass of the pump: the sessions with downloads take turns, in the order
// of the connection manager's DownloadRota, each turn sending at most one
// chunk (and the records around it that need no read: a file's start, its
// complete or error), until DOWNLOAD_PASS_SHARE bytes are read or no session
// can take more. A share used up wakes the next wait, so the rest goes on at
// once. Returns the file bytes read.
size_t pump_downloads(OrvaneServer& server);

// Starts the session's front download if it has not started (its start
// record, or its error when the file cannot be opened), reading no chunk: a
// request on an idle queue is under way at once, so a later smaller request
// does not overtake it.
void start_front_download(OrvaneServer& server, ClientSession& session);

}  // namespace orvane::server::media
