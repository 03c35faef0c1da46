#include "server/admin/health_report.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "server/db/database.h"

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
    if (!(statm >> total_pages >> resident_pages)) return 0;
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? resident_pages * static_cast<uint64_t>(page) : 0;
}

uint64_t database_bytes(const std::string& db_path) {
    return file_size_or_zero(db_path) + file_size_or_zero(db_path + "-wal");
}

uint64_t stored_media_bytes(Database& db) {
    auto stmt = db.prepare(
        "SELECT COALESCE(SUM(size_bytes), 0) FROM media WHERE COALESCE(purged, 0) = 0 AND stored_path != ''");
    if (!stmt.step()) return 0;
    const int64_t total = stmt.col_int64(0);
    return total > 0 ? static_cast<uint64_t>(total) : 0;
}

}  // namespace orvane::server::admin
