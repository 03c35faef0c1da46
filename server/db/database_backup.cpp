/*
 * Copies one SQLite database file into another with SQLite's online backup API, refusing when both
 * paths name the same file. The source opens read-only, while the destination is opened or created
 * normally. Every failure prints to stderr and returns 1. Success prints one line and returns 0.
 */
#include "server/db/database_backup.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>

namespace orvane::server {

namespace {

// Same path text, or two names of one existing file.
bool same_file(const std::string& a, const std::string& b) {
    // Equal path text needs no stat. Otherwise both paths must exist and share a device and inode,
    // so a destination that does not exist yet never counts as the source.
    if (a == b) return true;
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

int backup_database(const std::string& source, const std::string& destination) {
    if (same_file(source, destination)) {
        std::fprintf(stderr, "[Backup] Destination is the source database: %s\n", destination.c_str());
        return 1;
    }

    // Read-only and without SQLITE_OPEN_CREATE: a mistyped --db must fail
    // rather than back up a fresh empty database.
    sqlite3* src = nullptr;
    if (sqlite3_open_v2(source.c_str(), &src, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "[Backup] Failed to open source: %s\n", source.c_str());
        sqlite3_close(src);
        return 1;
    }
    sqlite3* dst = nullptr;
    if (sqlite3_open(destination.c_str(), &dst) != SQLITE_OK) {
        std::fprintf(stderr, "[Backup] Failed to open destination: %s\n", destination.c_str());
        sqlite3_close(dst);
        sqlite3_close(src);
        return 1;
    }
    sqlite3_backup* backup = sqlite3_backup_init(dst, "main", src, "main");
    if (backup == nullptr) {
        std::fprintf(stderr, "[Backup] sqlite3_backup_init failed: %s\n", sqlite3_errmsg(dst));
        sqlite3_close(dst);
        sqlite3_close(src);
        return 1;
    }
    // A page count of -1 copies every page in one call, and only SQLITE_DONE means the whole copy
    // finished.
    const int step = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    // The destination's close result is kept because a failed close also fails the backup. It is
    // checked only after both handles are released.
    const int closed = sqlite3_close(dst);
    sqlite3_close(src);

    if (step != SQLITE_DONE) {
        std::fprintf(stderr, "[Backup] Backup failed: %s\n", sqlite3_errstr(step));
        return 1;
    }
    if (closed != SQLITE_OK) {
        std::fprintf(stderr, "[Backup] Backup failed: %s\n", sqlite3_errstr(closed));
        return 1;
    }
    std::printf("[Backup] %s -> %s OK\n", source.c_str(), destination.c_str());
    return 0;
}

}  // namespace orvane::server
