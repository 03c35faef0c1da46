// The thread store: threads under channel messages and their messages.
// Holds nothing but the database; main thread only.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace orvane::server {

class Database;

class ThreadManager {
public:
    // (thread id, channel id)
    using ThreadRef = std::pair<uint64_t, uint32_t>;

    struct SweepResult {
        std::vector<ThreadRef> archived;
        std::vector<ThreadRef> deleted;
    };

    explicit ThreadManager(Database& db) : db_(db) {}
    ThreadManager(const ThreadManager&) = delete;
    ThreadManager& operator=(const ThreadManager&) = delete;

    // Open threads idle for more than `idle_hours` before `now_ms` are deleted
    // when temporary and archived otherwise. Nothing for hours of 0 or less.
    SweepResult sweep_expired(int32_t idle_hours, int64_t now_ms);

private:
    Database& db_;
};

}  // namespace orvane::server
