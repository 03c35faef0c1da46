#include "server/db/wal_checkpointer.h"

#include <sqlite3.h>

#include <cstdio>
#include <utility>

namespace orvane::server {

namespace {

// A connection of the checkpointer's own; null (reported) on failure.
sqlite3* open_checkpoint_connection(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "[DB] Checkpoint connection failed: %s\n", db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return nullptr;
    }
    // A new connection learns that the file is in WAL mode only by reading
    // its header; until then a checkpoint does nothing.
    if (sqlite3_exec(db, "PRAGMA journal_mode", nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "[DB] Checkpoint connection failed: %s\n", sqlite3_errmsg(db));
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

// Copies the log into the file and empties it. Runs where no reader holds a
// snapshot; it may still wait (RESTART_BUSY_MS at most) for the writer's
// open batch, and then holds the write lock only for what that batch added:
// the passive run before it has copied the rest without any lock.
bool restart_log(const std::string& path, std::atomic<bool>& reported) {
    sqlite3* db = open_checkpoint_connection(path);
    if (!db) return false;
    sqlite3_busy_timeout(db, WalCheckpointer::RESTART_BUSY_MS);
    sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    const int rc = sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    // Busy: a reader or a long batch was in the way; the next run asks again.
    if (rc != SQLITE_OK && rc != SQLITE_BUSY && !reported.exchange(true))
        std::fprintf(stderr, "[DB] Write-ahead log restart failed: %s\n", sqlite3_errmsg(db));
    sqlite3_close(db);
    return rc == SQLITE_OK;
}

// One log frame: the page and its 24-byte header.
int64_t frame_bytes(sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    int64_t page = 4096;
    if (sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        page = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return page + 24;
}

}  // namespace

WalCheckpointer::WalCheckpointer(std::string path) : path_(std::move(path)), thread_([this] { loop(); }) {}

WalCheckpointer::~WalCheckpointer() {
    {
        MutexLock lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void WalCheckpointer::request() {
    {
        MutexLock lock(mutex_);
        wanted_ = true;
    }
    wake_.notify_one();
}

void WalCheckpointer::set_between_reads(BetweenReads hook) {
    MutexLock lock(hook_mutex_);
    between_reads_ = std::move(hook);
    // A callback handed to the old hook may never run.
    shared_->pending = false;
}

void WalCheckpointer::ask_for_restart() {
    if (shared_->pending.exchange(true)) return;  // one callback out at a time
    auto restart = [path = path_, shared = shared_] {
        if (restart_log(path, shared->reported)) shared->restarts.fetch_add(1);
        shared->pending = false;
    };
    {
        // Held across the call, so a hook being replaced is not in use.
        MutexLock lock(hook_mutex_);
        if (between_reads_) {
            between_reads_(std::move(restart));
            return;
        }
    }
    restart();
}

void WalCheckpointer::loop() {
    sqlite3* db = open_checkpoint_connection(path_);
    const int64_t frame = db ? frame_bytes(db) : 0;
    bool reported = false;
    for (;;) {
        {
            UniqueLock lock(mutex_);
            while (!wanted_ && !stopping_) wake_.wait(lock);
            if (stopping_) break;
            wanted_ = false;
        }
        if (!db) continue;
        int log_frames = 0;
        const int rc = sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, &log_frames, nullptr);
        // A busy log is normal under load: the next commit asks again.
        if (rc != SQLITE_OK && rc != SQLITE_BUSY && !reported) {
            std::fprintf(stderr, "[DB] Checkpoint failed: %s\n", sqlite3_errmsg(db));
            reported = true;
        }
        if (int64_t{log_frames} * frame > WAL_RESTART_BYTES) ask_for_restart();
        runs_.fetch_add(1);
    }
    sqlite3_close(db);
}

}  // namespace orvane::server
