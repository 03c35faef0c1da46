// A session's download queue (ClientSession::downloads): where a new entry
// goes and which requests change it. The front entry is the one being sent.
// Pure functions over the queue; main thread only, like the session.
#pragma once

#include <cstdint>
#include <deque>

#include "server/net/pending_download.h"

namespace orvane::server::media {

// Unsent output above this stops the pump until the client reads (bytes).
inline constexpr size_t DOWNLOAD_UNSENT_LIMIT = 8388607;
inline constexpr size_t DOWNLOAD_CHUNK_BYTES = 65536;
// File bytes the main thread reads for downloads in one pass, all sessions
// together: sixteen chunks, so a crowd of downloaders costs every pass about
// the same, however many there are.
inline constexpr size_t DOWNLOAD_PASS_SHARE = 16 * DOWNLOAD_CHUNK_BYTES;

// Whether an entry for the item waits unstarted: a second request for it is
// then ignored (one already being sent does not count).
bool is_waiting(const std::deque<PendingDownload>& queue, uint64_t media_id);

// Puts `entry` before the first waiting entry that is strictly larger, else
// at the end: small files overtake large waiting ones, equal sizes keep their
// order, and a started entry is never overtaken.
void enqueue_download(std::deque<PendingDownload>& queue, PendingDownload entry);

// Drops every entry for the item, the one being sent included.
void cancel_download(std::deque<PendingDownload>& queue, uint64_t media_id);

}  // namespace orvane::server::media
