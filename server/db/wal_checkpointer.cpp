#include "server/db/wal_checkpointer.h"

#include <sqlite3.h>

#include <cstdio>
#include <utility>

namespace orvane::server {

WalCheckpointer::WalCheckpointer(std::string path) : path_(std::move(path)), thread_([this] { loop(); }) {}

WalCheckpointer::~WalCheckpointer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void WalCheckpointer::request() {
    {
        std::lock_guard lock(mutex_);
        wanted_ = true;
    }
    wake_.notify_one();
}

void WalCheckpointer::loop() {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "[DB] Checkpoint connection failed: %s\n", db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        db = nullptr;
    }
    // A new connection learns that the file is in WAL mode only by reading
    // its header; until then a checkpoint does nothing.
    if (db && sqlite3_exec(db, "PRAGMA journal_mode", nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "[DB] Checkpoint connection failed: %s\n", sqlite3_errmsg(db));
        sqlite3_close(db);
        db = nullptr;
    }
    bool reported = false;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return wanted_ || stopping_; });
            if (stopping_) break;
            wanted_ = false;
        }
        if (!db) continue;
        const int rc = sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        // A busy log is normal under load: the next commit asks again.
        if (rc != SQLITE_OK && rc != SQLITE_BUSY && !reported) {
            std::fprintf(stderr, "[DB] Checkpoint failed: %s\n", sqlite3_errmsg(db));
            reported = true;
        }
        runs_.fetch_add(1);
    }
    sqlite3_close(db);
}

}  // namespace orvane::server
