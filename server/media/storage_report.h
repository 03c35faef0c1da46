// The storage quota on plain channel uploads and the storage report managers
// read. Every figure is computed on request from the media rows; only the
// disk figures come from the file system. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "server/core/server_fwd.h"

namespace orvane::server::media {

// Empty when the member may store `size` more bytes: no quota is set, the
// member is an administrator, or the live files and the new one fit.
// Otherwise the refusal, which names the usage before the new file.
std::string check_storage_quota(OrvaneServer& server, const ClientSession& session, uint64_t size);

// One StorageStatsResponse to the session, carrying `message`.
void send_storage_stats(OrvaneServer& server, ClientSession& session, const std::string& message);

}  // namespace orvane::server::media
