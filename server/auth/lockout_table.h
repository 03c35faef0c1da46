// Failure and throttling state per lock-out key, kept in memory only (a
// restart unlocks everything). Keys are built by the caller:
//   name|address  wrong passwords, the in-flight count and the password lock
//   name          wrong second-factor answers and their lock
// Threads: main thread only; checked in checking builds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/owner_thread.h"

namespace orvane::server {

class LockoutTable {
public:
    // The fifth counted failure locks the key for 15 minutes.
    static constexpr int32_t MAX_FAILURES = 4;
    static constexpr int64_t LOCK_MS = 900000;

    struct LockoutInfo {
        int32_t failures = 0;
        int32_t in_flight = 0;         // password checks begun and not closed; never below 0
        int64_t locked_until_ms = 0;   // wall clock; 0 = not locked
    };

    // Milliseconds left on the key's lock at `now_ms`, or none. A lock that has
    // run out is cleared here (failures and lock to 0; in-flight stays).
    std::optional<int64_t> lock_remaining(const std::string& key, int64_t now_ms);

    // True when failures + in-flight of the key already exceed MAX_FAILURES.
    bool too_many_attempts(const std::string& key);

    // True when the key has failures counted or is locked.
    bool has_failures(const std::string& key);

    void begin_attempt(const std::string& key);
    // Lowers the in-flight count; with `erase_when_idle` an entry left at all
    // zeros is dropped (used for names that have no account).
    void end_attempt(const std::string& key, bool erase_when_idle);

    struct Failure {
        int32_t failures = 0;
        bool locked = false;  // this failure set the lock
    };
    // Counts one failure; the (MAX_FAILURES + 1)th locks the key until now + LOCK_MS.
    Failure add_failure(const std::string& key, int64_t now_ms);

    // After a verified password: failures to 0 while other checks are in
    // flight, else the entry goes.
    void reset_after_success(const std::string& key);
    // Drops the key's failures unless it is locked at `now_ms`.
    void clear_failures(const std::string& key, int64_t now_ms);

    std::optional<LockoutInfo> find(const std::string& key);

private:
    OwnerThread owner_{"lock-out table"};
    std::unordered_map<std::string, LockoutInfo> lockouts_;
};

}  // namespace orvane::server
