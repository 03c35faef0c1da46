/*
 * Runs a password login as three calls on one shared attempt object: login_begin on the main
 * thread checks locks and attempt counts and reads the account row, login_check compares the
 * password while touching no table, and login_end settles the counters and reports. The attempt
 * carries the credential, the stored hash and any rehash between the steps, and each secret is
 * wiped once its step is done with it. Only a begin that sets proceed raises the in-flight count
 * that login_end lowers again. Deferred logins wait in a multimap keyed by due time until
 * release_due_logins runs them.
 */
#include "server/auth/auth_manager.h"

#include <cstdio>
#include <vector>

#include "common/clock.h"
#include "common/crypto/password_hash.h"
#include "common/crypto/random.h"
#include "common/crypto/wipe.h"
#include "server/auth/account_store.h"

namespace orvane::server {

namespace {

// Hash checked for names that have no account, so an unknown name costs one
// full verification just as a known one does. Made once per process.
const std::string& dummy_hash() {
    static const std::string hash = crypto::hash_password("orvane-dummy-passwd!");
    return hash;
}

void wipe_and_clear(std::string& s) {
    crypto::secure_wipe(s);
    s.clear();
}

}  // namespace

// An empty Clock falls back to steady_ms, so every lock and delay here reads one monotonic
// millisecond clock.
AuthManager::AuthManager(Database& db, Clock clock) : db_(db), clock_(clock ? std::move(clock) : Clock(steady_ms)) {
    // Made here, at start-up, so the first unknown name does not take twice
    // as long as every later one and give itself away.
    (void)dummy_hash();
}

std::shared_ptr<AuthManager::LoginAttempt> AuthManager::login_begin(const std::string& username,
                                                                    const std::string& credential,
                                                                    const std::string& address,
                                                                    const std::string& legacy_password) {
    auto attempt = std::make_shared<LoginAttempt>();
    attempt->username = username;
    attempt->credential = credential;
    attempt->address = address;
    attempt->legacy_password = legacy_password;
    // Built the same way as in has_failed_from, so both reach one lock-out entry.
    attempt->lock_key = username + "|" + address;
    LoginResult& result = attempt->result;

    // The first locked key decides the wait.
    for (const std::string* key : {&attempt->lock_key, &attempt->username}) {
        // The name|address lock is checked first, then the name's second-factor lock. The
        // milliseconds left are cut to whole seconds: 900000 reads as "15 minutes", and 500
        // becomes 0, which format_wait shows as "1 second".
        if (auto left = lockouts_.lock_remaining(*key, clock_())) {
            result.error = "Account temporarily locked. Try again in " +
                           format_wait(static_cast<int32_t>(*left / 1000)) + ".";
            return attempt;
        }
    }
    // Running checks count with the failures: three failures plus two checks in flight make 5 >
    // MAX_FAILURES, so a sixth guess is refused before any of them ends.
    if (lockouts_.too_many_attempts(attempt->lock_key)) {
        result.error = "Too many login attempts. Try again shortly.";
        return attempt;
    }

    accounts::Lookup<accounts::Credentials> found = accounts::credentials_by_name(db_, username);
    if (found.failed) {
        result.error = "Database error";
        return attempt;
    }
    // A missing row is no refusal: the attempt goes on with user_found false, so login_check
    // spends a dummy verification and the reply reads like a wrong password.
    if (found.row) {
        attempt->user_found = true;
        attempt->user_id = found.row->user_id;
        attempt->stored_hash = std::move(found.row->password_hash);
        attempt->auth_version = found.row->auth_version;
        // An account at auth version 1 or less can only be checked with the legacy password.
        // Without it the attempt stops before begin_attempt, so no in-flight count is left for
        // login_end to close.
        if (attempt->auth_version <= 1 && legacy_password.empty()) {
            wipe_and_clear(attempt->stored_hash);
            result.upgrade_required = true;
            result.error = "Account upgrade required";
            return attempt;
        }
    }

    // From here on proceed is true, and the caller owes exactly one login_end, which lowers this
    // count again.
    lockouts_.begin_attempt(attempt->lock_key);
    attempt->proceed = true;
    return attempt;
}

void AuthManager::login_check(LoginAttempt& attempt) {
    // verify_password refuses stored iteration counts above its bound, so a
    // planted or corrupted row cannot pin a pool thread.
    if (!attempt.user_found) {
        (void)crypto::verify_password(attempt.credential, dummy_hash());
        attempt.verified = false;
        wipe_and_clear(attempt.credential);
        wipe_and_clear(attempt.legacy_password);
        return;
    }
    // Old accounts are checked against the legacy password, and a match sets legacy_verified,
    // which makes the next step rehash the new credential.
    if (attempt.auth_version <= 1) {
        attempt.verified = attempt.legacy_verified = crypto::verify_password(attempt.legacy_password, attempt.stored_hash);
    } else {
        attempt.verified = crypto::verify_password(attempt.credential, attempt.stored_hash);
    }
    // Version-1 accounts and old salted SHA-256 hashes move to PBKDF2 of the
    // login credential at their first successful login.
    if (attempt.verified && (attempt.legacy_verified || !attempt.stored_hash.starts_with("pbkdf2:")))
        attempt.new_hash = crypto::hash_password(attempt.credential);
    // Reached on every path for a found user, verified or not, so no secret outlives the pool job.
    wipe_and_clear(attempt.stored_hash);
    wipe_and_clear(attempt.credential);
    wipe_and_clear(attempt.legacy_password);
}

AuthManager::LoginResult AuthManager::login_end(LoginAttempt& attempt, bool session_alive) {
    LoginResult& result = attempt.result;
    // Runs first so the in-flight count falls on every outcome. For unknown names an entry left at
    // all zeros is dropped, so guessed names do not pile up in the table.
    lockouts_.end_attempt(attempt.lock_key, !attempt.user_found);

    if (!attempt.verified) {
        result.error = "Invalid username or password";
        if (attempt.user_found) {  // unknown names are never counted
            record_login(attempt.user_id, attempt.address, false);
            throttle_.add_failure(attempt.username, clock_());
            // The fifth counted failure for name|address locks it for LOCK_MS, and each later
            // failure sets the lock again from now.
            auto failure = lockouts_.add_failure(attempt.lock_key, clock_());
            if (failure.locked) {
                result.error = "Too many failed attempts. Account locked for 15 minutes.";
                std::printf("[Auth] Account locked: %s (%d failures)\n", attempt.username.c_str(), failure.failures);
            }
        }
        return result;
    }

    lockouts_.reset_after_success(attempt.lock_key);
    throttle_.add_success(attempt.username, attempt.address);
    if (!attempt.new_hash.empty()) {  // stored even when the session has gone
        // The old hash still verifies, so the upgrade is simply tried at the next login.
        (void)accounts::store_password_hash(db_, attempt.user_id, attempt.new_hash);
        wipe_and_clear(attempt.new_hash);
    }
    // Checked after the counters and the rehash, so a dropped connection still settles the
    // attempt's bookkeeping but reports no success.
    if (!session_alive) {
        result.error = "Connection closed";
        return result;
    }
    result.success = true;
    result.user_id = attempt.user_id;
    result.username = attempt.username;
    return result;
}

AuthManager::SessionStart AuthManager::start_session(uint32_t user_id, const std::string& username) {
    SessionStart start;
    start.token = crypto::generate_session_token();
    // The registry keeps one token per user. The token it displaced comes back so the caller can
    // end that session.
    start.replaced = sessions_.add(start.token, user_id, username);
    if (start.replaced) std::printf("[Auth] Kicked previous session for user: %s\n", username.c_str());
    std::printf("[Auth] User logged in: %s (id=%u)\n", username.c_str(), user_id);
    return start;
}

void AuthManager::defer_login(int64_t delay_ms, std::function<void()> release) {
    deferred_.emplace(clock_() + delay_ms, std::move(release));
}

void AuthManager::release_due_logins() {
    if (deferred_.empty()) return;
    // Taken out first: a release may defer again.
    const auto end = deferred_.upper_bound(clock_());
    std::vector<std::function<void()>> due;
    for (auto it = deferred_.begin(); it != end; ++it) due.push_back(std::move(it->second));
    deferred_.erase(deferred_.begin(), end);
    // Runs only after the erase, so a release that calls defer_login inserts into the map without
    // touching the range being walked.
    for (auto& release : due) release();
}

bool AuthManager::record_2fa_failure(const std::string& key, int32_t* tries_left) {
    auto failure = lockouts_.add_failure(key, clock_());
    // With MAX_FAILURES at 4, one failure leaves 4 tries, four failures leave 1, and the fifth,
    // which locks, leaves 0.
    if (tries_left)
        *tries_left = failure.failures > LockoutTable::MAX_FAILURES
                          ? 0
                          : LockoutTable::MAX_FAILURES + 1 - failure.failures;
    if (!failure.locked) return false;
    std::printf("[Auth] Account locked due to 2FA failures: %s (%d failures)\n", key.c_str(), failure.failures);
    return true;
}

// The clock is passed so that a running lock outlasts a right answer.
void AuthManager::clear_2fa_failures(const std::string& key) { lockouts_.clear_failures(key, clock_()); }

std::string AuthManager::format_wait(int32_t seconds) {
    if (seconds < 60) {
        // A wait below one second, 0 included, reads as "1 second", so the wait never shows as
        // zero.
        int32_t n = seconds < 1 ? 1 : seconds;
        return std::to_string(n) + (n == 1 ? " second" : " seconds");
    }
    // Rounds up through 64 bits so that INT32_MAX cannot overflow: 60 gives 1 minute and 61 gives
    // 2 minutes.
    int32_t m = static_cast<int32_t>((static_cast<int64_t>(seconds) + 59) / 60);
    return std::to_string(m) + (m == 1 ? " minute" : " minutes");
}

void AuthManager::logout(const SessionToken& token) { sessions_.remove(token); }

std::string AuthManager::get_username(uint32_t user_id) { return sessions_.username_of(user_id); }

uint32_t AuthManager::validate_session(const SessionToken& token) { return sessions_.user_of(token); }

}  // namespace orvane::server
