// The account gatekeeper: login tokens (one per user), the lock-out table that
// throttles password and second-factor guessing, the three steps of a password
// login, registration checks, failure counters, login history and per-user
// settings. Nothing in memory survives a restart.
//
// A password login runs in three steps:
//   login_begin  main thread: lock-outs, throttling, the account row
//   login_check  any thread (the work pool): the password; no map, no database
//   login_end    main thread: closes the attempt, counts a failure
// A verified password registers no token. The login code calls start_session
// only once the session really starts (after the ban, disabled-account and
// second-factor checks), so a refused or abandoned login leaves no token; the
// new token replaces the user's previous one, which start_session returns so
// the caller can end every other session of that user.
//
// Guessing is held back three ways: the lock of one name from one address,
// the per-name rate limit that only addresses with failures for the name
// spend (the caller asks has_failed_from), and the slow-down of a name that
// has had many failures from anywhere (login_delay_ms): such an attempt waits
// in the deferred queue, which the main loop releases with release_due_logins.
//
// Threads: all but login_check run on the main thread; the tables it holds
// check that in checking builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/protocol/account_records.h"
#include "common/protocol/profile_records.h"
#include "common/session_token.h"
#include "server/auth/lockout_table.h"
#include "server/auth/name_throttle.h"
#include "server/auth/session_registry.h"
#include "server/core/server_fwd.h"

namespace orvane::server {

class AuthManager {
public:
    using Clock = std::function<int64_t()>;  // monotonic ms (steady_ms): delays and locks only

    static constexpr std::size_t USERNAME_MAX_BYTES = 32;
    // A name no account can have for its length (the registration rule).
    static bool username_length_invalid(const std::string& username) {
        return username.empty() || username.size() > USERNAME_MAX_BYTES;
    }

    struct LoginResult {
        bool success = false;   // the password was right
        uint32_t user_id = 0;   // on success only
        // `token` and `replaced` stay empty from login_end: the token comes
        // from start_session. Only the `login` convenience fills them.
        SessionToken token;
        std::string username;   // on success the name as typed
        std::string error;      // the refusal text; empty on success
        std::optional<SessionToken> replaced;  // the user's previous token
        bool upgrade_required = false;  // auth version 1 without the legacy password
    };

    // One login, shared by the work-pool job and its completion; the main
    // thread leaves it alone while the job runs.
    struct LoginAttempt {
        std::string username;
        std::string credential;
        std::string legacy_password;  // auth version 1 accounts only; may be empty
        std::string lock_key;         // name|address
        std::string address;          // dotted decimal IPv4
        bool proceed = false;         // login_check must run and login_end must close it
        LoginResult result;
        bool user_found = false;
        uint32_t user_id = 0;
        int32_t auth_version = 2;
        std::string stored_hash;  // wiped once the check is done with it
        bool verified = false;
        bool legacy_verified = false;
        std::string new_hash;  // rehash to store; empty = none
    };

    struct RegisterResult {
        bool success = false;
        uint32_t user_id = 0;
        std::string error;
    };

    struct SessionStart {
        SessionToken token;
        std::optional<SessionToken> replaced;  // the user's previous token
    };

    explicit AuthManager(Database& db, Clock clock = {});
    AuthManager(const AuthManager&) = delete;
    AuthManager& operator=(const AuthManager&) = delete;

    // Login steps. `login_end` must run exactly once for every attempt whose
    // `proceed` is true (with `verified` and `user_found` cleared when the
    // check never ran).
    std::shared_ptr<LoginAttempt> login_begin(const std::string& username, const std::string& credential,
                                              const std::string& address, const std::string& legacy_password);
    static void login_check(LoginAttempt& attempt);
    LoginResult login_end(LoginAttempt& attempt, bool session_alive);

    // True when `address` has wrong passwords counted against `username`
    // (only such addresses spend the name's rate limit).
    bool has_failed_from(const std::string& username, const std::string& address) {
        return lockouts_.has_failures(username + "|" + address);
    }
    // Milliseconds a password check for `username` from `address` must wait
    // first (0 = none); a non-zero answer counts toward the next one's wait.
    int64_t login_delay_ms(const std::string& username, const std::string& address) {
        return throttle_.next_delay(username, address, clock_());
    }
    // Holds `release` until `delay_ms` from now; release_due_logins (main
    // loop) runs it. Anything still held at destruction is dropped unrun.
    void defer_login(int64_t delay_ms, std::function<void()> release);
    void release_due_logins();
    std::size_t deferred_logins() const { return deferred_.size(); }

    // The account's id, or 0 when there is none (or the lookup failed).
    uint32_t user_id_of(const std::string& username);

    // Issues the user's login token; the previous one is forgotten and returned.
    SessionStart start_session(uint32_t user_id, const std::string& username);

    // Counts a wrong second-factor answer under `key` (the user name). Returns
    // true when this answer locked the key; `tries_left` gets 5 - failures (0
    // once locked).
    bool record_2fa_failure(const std::string& key, int32_t* tries_left);
    // A right second-factor answer clears the key's count (a running lock stays).
    void clear_2fa_failures(const std::string& key);
    // Milliseconds left of the key's lock; empty when it is not locked.
    std::optional<int64_t> lock_remaining(const std::string& key) { return lockouts_.lock_remaining(key, clock_()); }

    // "N seconds" / "1 second" / "N minutes" / "1 minute" (minutes rounded up).
    static std::string format_wait(int32_t seconds);

    // Failure counters and, when the user keeps it, login history.
    void record_login(uint32_t user_id, const std::string& address, bool success);
    // A login history row, for a caller that has read that the user keeps
    // one (the session start reads it with the previous visit).
    void add_login_history(uint32_t user_id, const std::string& address, bool success);
    // The user's newest `limit` history rows, newest first; none when the
    // statement cannot be prepared.
    std::vector<LoginRecord> login_history(uint32_t user_id, int limit);
    // Forgets the user's whole history; a failure is logged by the database
    // layer and shows in the next read.
    void clear_login_history(uint32_t user_id);

    void logout(const SessionToken& token);
    std::string get_username(uint32_t user_id);
    uint32_t validate_session(const SessionToken& token);

    RegisterResult register_check(const std::string& username);
    // Inserts the row only; the caller completes the account (roles, approval)
    // in the same transaction and reports it.
    RegisterResult register_insert(const std::string& username, const std::string& password_hash);

    std::string get_user_setting(uint32_t user_id, const std::string& key, const std::string& default_value);
    bool set_user_setting(uint32_t user_id, const std::string& key, const std::string& value);
    // Every stored (key, value) of the user, in the order the database returns
    // them; none when the statement cannot be prepared.
    std::vector<UserSettingEntry> user_settings(uint32_t user_id);

    // Conveniences running every step on the calling thread (tests, tools).
    RegisterResult register_user(const std::string& username, const std::string& credential);
    LoginResult login(const std::string& username, const std::string& credential, const std::string& address,
                      const std::string& legacy_password);

    // True the first time in this start that the owner logs in from `address`
    // while it is banned: the operator is told once per address. Main thread.
    bool first_owner_pass(const std::string& address) { return owner_passed_bans_.insert(address).second; }

    // Read-only view of a lock-out entry (tests and diagnostics).
    std::optional<LockoutTable::LockoutInfo> lockout(const std::string& key) { return lockouts_.find(key); }

private:
    // Stores the row at `now` (clock ms) and keeps the newest 50 of the
    // last 90 days.
    void append_history(uint32_t user_id, const std::string& address, bool success, int64_t now);

    Database& db_;
    Clock clock_;
    SessionRegistry sessions_;
    LockoutTable lockouts_;
    NameThrottle throttle_;
    std::multimap<int64_t, std::function<void()>> deferred_;  // by due time (clock_ ms)
    std::unordered_set<std::string> owner_passed_bans_;         // addresses, see first_owner_pass
};

}  // namespace orvane::server
