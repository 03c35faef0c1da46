// The figures of the server health report that come from outside the server
// object: the process, the file system and the media rows. Each reads 0 (or
// adds nothing) when it cannot be read; none fails the report.
#pragma once

#include <cstdint>
#include <string>

#include "server/core/server_fwd.h"

namespace orvane::server::admin {

// Resident set size in bytes (resident pages x page size from /proc/self/statm),
// the nearest Linux figure to a working set; 0 when unreadable.
uint64_t process_memory_bytes();
// The database file plus its write-ahead log ("-wal"); a missing file adds nothing.
uint64_t database_bytes(const std::string& db_path);
// Bytes of the stored media files that still exist (not purged, with a path).
uint64_t stored_media_bytes(Database& db);

}  // namespace orvane::server::admin
