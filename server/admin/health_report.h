// The figures of the server health report that come from outside the server
// object: the process and the file system (the media bytes come from
// MediaStore). Each reads 0 (or adds nothing) when it cannot be read; none
// fails the report.
#pragma once

#include <cstdint>
#include <string>

namespace orvane::server::admin {

// Resident set size in bytes (resident pages x page size from /proc/self/statm),
// the nearest Linux figure to a working set; 0 when unreadable.
uint64_t process_memory_bytes();
// The database file plus its write-ahead log ("-wal"); a missing file adds nothing.
uint64_t database_bytes(const std::string& db_path);

}  // namespace orvane::server::admin
