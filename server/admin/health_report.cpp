/*
 * Reads process memory from /proc/self/statm and file sizes through std::filesystem. Any read
 * error turns into 0.
 */
#include "server/admin/health_report.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace orvane::server::admin {
namespace {

uint64_t file_size_or_zero(const std::string& path) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<uint64_t>(size);
}

}  // namespace

uint64_t process_memory_bytes() {
    std::ifstream statm("/proc/self/statm");
    uint64_t total_pages = 0, resident_pages = 0;
    // The first field, total pages, is read only to reach the second, resident pages.
    if (!(statm >> total_pages >> resident_pages)) return 0;
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? resident_pages * static_cast<uint64_t>(page) : 0;
}

uint64_t database_bytes(const std::string& db_path) {
    return file_size_or_zero(db_path) + file_size_or_zero(db_path + "-wal");
}

}  // namespace orvane::server::admin
