/*
 * Keeps per-key failure counts, in-flight password checks and lock deadlines in one map, and every
 * call first checks that it runs on the owning thread. Entries appear at the first begin_attempt
 * or add_failure. They leave through end_attempt, reset_after_success, clear_failures or the
 * expiry step in lock_remaining.
 */
#include "server/auth/lockout_table.h"

namespace orvane::server {

std::optional<int64_t> LockoutTable::lock_remaining(const std::string& key, int64_t now_ms) {
    owner_.check();
    auto it = lockouts_.find(key);
    // A deadline of 0 or below means the key is not locked.
    if (it == lockouts_.end() || it->second.locked_until_ms <= 0) return std::nullopt;
    if (now_ms < it->second.locked_until_ms) return it->second.locked_until_ms - now_ms;
    // An expired lock is cleared when read: with locked_until_ms at 900000 and now at 900000 the
    // key unlocks and restarts from zero failures. in_flight stays for the checks still running.
    it->second.failures = 0;
    it->second.locked_until_ms = 0;
    return std::nullopt;
}

bool LockoutTable::too_many_attempts(const std::string& key) {
    owner_.check();
    auto it = lockouts_.find(key);
    return it != lockouts_.end() && it->second.failures + it->second.in_flight > MAX_FAILURES;
}

bool LockoutTable::has_failures(const std::string& key) {
    owner_.check();
    auto it = lockouts_.find(key);
    return it != lockouts_.end() && (it->second.failures > 0 || it->second.locked_until_ms > 0);
}

void LockoutTable::begin_attempt(const std::string& key) {
    owner_.check();
    lockouts_[key].in_flight += 1;
}

void LockoutTable::end_attempt(const std::string& key, bool erase_when_idle) {
    owner_.check();
    auto it = lockouts_.find(key);
    if (it == lockouts_.end()) return;
    LockoutInfo& e = it->second;
    // Floored at zero, so a surplus end_attempt cannot drive the count negative.
    if (e.in_flight > 0) e.in_flight -= 1;
    if (erase_when_idle && e.failures == 0 && e.in_flight == 0 && e.locked_until_ms == 0) lockouts_.erase(it);
}

LockoutTable::Failure LockoutTable::add_failure(const std::string& key, int64_t now_ms) {
    owner_.check();
    LockoutInfo& e = lockouts_[key];
    e.failures += 1;
    Failure f{e.failures, false};
    if (e.failures > MAX_FAILURES) {
        e.locked_until_ms = now_ms + LOCK_MS;
        f.locked = true;
    }
    return f;
}

void LockoutTable::reset_after_success(const std::string& key) {
    owner_.check();
    auto it = lockouts_.find(key);
    if (it == lockouts_.end()) return;
    // The entry is kept while other checks run, so their in-flight count still feeds
    // too_many_attempts. Erasing it would lose that count.
    if (it->second.in_flight != 0)
        it->second.failures = 0;
    else
        lockouts_.erase(it);
}

void LockoutTable::clear_failures(const std::string& key, int64_t now_ms) {
    owner_.check();
    auto it = lockouts_.find(key);
    // Returns while a lock is running, so a right answer cannot lift it early.
    if (it == lockouts_.end() || now_ms < it->second.locked_until_ms) return;
    if (it->second.in_flight != 0) {
        it->second.failures = 0;
        it->second.locked_until_ms = 0;
    } else {
        lockouts_.erase(it);
    }
}

std::optional<LockoutTable::LockoutInfo> LockoutTable::find(const std::string& key) {
    owner_.check();
    auto it = lockouts_.find(key);
    if (it == lockouts_.end()) return std::nullopt;
    return it->second;
}

}  // namespace orvane::server
