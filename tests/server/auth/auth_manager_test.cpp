/*
 * Exercises AuthManager against a test database and a clock that the test moves by hand. It covers
 * lockouts after failed passwords and second-factor answers, the in-flight throttle, the legacy
 * hash upgrade, session tokens, history trimming, registration checks, user settings, the per-name
 * slow-down and deferred logins. Most login cases go through attempt(), which runs login_begin,
 * the static login_check and login_end in the handler's order, and returns early when login_begin
 * refuses. Because the clock reads the fixture's now field, lock expiry and wait texts are checked
 * by adding to now.
 */
#include "server/auth/auth_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/crypto/hash.h"
#include "common/crypto/password_hash.h"
#include "tests/support/test_database.h"

namespace orvane::server {
namespace {

using test::cheap_hash;
using test::scalar;
using test::text;

// A fixed start in milliseconds, so timestamps the manager writes can be compared exactly.
constexpr int64_t START_MS = 1'700'000'000'000;

class AuthManagerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tdb.ready()); }

    // One attempt through the three steps, as the login handler runs them.
    AuthManager::LoginResult attempt(const std::string& name, const std::string& credential,
                                     const std::string& address = "192.0.2.7", const std::string& legacy = "") {
        auto a = auth.login_begin(name, credential, address, legacy);
        // A refusal from login_begin, such as a lock, the throttle or an upgrade, is returned
        // without checking the password.
        if (!a->proceed) return a->result;
        AuthManager::login_check(*a);
        // Passing true tells login_end that the session is still there to receive the result.
        return auth.login_end(*a, true);
    }

    test::TestDatabase tdb;
    int64_t now = START_MS;
    // The lambda reads now at every call, so changes to now move time for all later calls.
    AuthManager auth{tdb.db(), [this] { return now; }};
};

// Values below 1 read as "1 second", and from 60 upward seconds round up to whole minutes, so 61
// gives "2 minutes".
TEST(AuthFormatWait, Words) {
    const std::vector<std::pair<int32_t, std::string>> cases = {
        {-3, "1 second"},  {0, "1 second"},    {1, "1 second"},     {2, "2 seconds"},   {59, "59 seconds"},
        {60, "1 minute"},  {61, "2 minutes"}, {120, "2 minutes"}, {900, "15 minutes"},
    };
    for (const auto& [seconds, words] : cases) EXPECT_EQ(AuthManager::format_wait(seconds), words) << seconds;
}

// Four wrong passwords give the generic error. The fifth locks the name at this address and
// reports the full 15 minutes.
TEST_F(AuthManagerTest, FifthWrongPasswordLocksNameAndAddressUntilExpiry) {
    tdb.add_user("alice", {cheap_hash("right")});
    for (int i = 0; i < 4; ++i) EXPECT_EQ(attempt("alice", "wrong").error, "Invalid username or password");
    EXPECT_EQ(attempt("alice", "wrong").error, "Too many failed attempts. Account locked for 15 minutes.");

    // Even the right password is refused while the lock runs; another address is not locked.
    EXPECT_EQ(attempt("alice", "right").error, "Account temporarily locked. Try again in 15 minutes.");
    // The lock is keyed by name and address, so the same name from another address logs in.
    EXPECT_TRUE(attempt("alice", "right", "198.51.100.1").success);

    now += LockoutTable::LOCK_MS - 1500;  // 1.5 s left rounds down to 1 second
    EXPECT_EQ(attempt("alice", "right").error, "Account temporarily locked. Try again in 1 second.");
    // Adding the remaining 1500 ms reaches LOCK_MS exactly, at which point the lock has expired.
    now += 1500;
    auto ok = attempt("alice", "right");
    EXPECT_TRUE(ok.success) << ok.error;
    // A successful login removes the "name|address" entry entirely.
    EXPECT_FALSE(auth.lockout("alice|192.0.2.7").has_value());
    // The stored count still holds 5 after the success. The last failure time is START_MS because
    // all five failures ran before the clock moved.
    EXPECT_EQ(scalar(tdb.db(), "SELECT failed_logins_since FROM users WHERE username = 'alice'"), 5);
    EXPECT_EQ(scalar(tdb.db(), "SELECT last_failed_login_at FROM users WHERE username = 'alice'"), START_MS);
}

TEST_F(AuthManagerTest, RightPasswordAfterFourFailuresClearsTheCount) {
    tdb.add_user("bob", {cheap_hash("right")});
    for (int i = 0; i < 4; ++i) attempt("bob", "wrong");
    // A success after four failures deletes the entry, so the count restarts from zero.
    EXPECT_TRUE(attempt("bob", "right").success);
    EXPECT_FALSE(auth.lockout("bob|192.0.2.7").has_value());
    // The count starts over: four more failures do not lock.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(attempt("bob", "wrong").error, "Invalid username or password");
}

TEST_F(AuthManagerTest, AttemptsInFlightAreThrottledAndReleased) {
    tdb.add_user("carol", {cheap_hash("right")});
    std::vector<std::shared_ptr<AuthManager::LoginAttempt>> running;
    for (int i = 0; i < 5; ++i) {
        // Up to five attempts may be open at once for one name and address. The sixth is refused
        // without running.
        running.push_back(auth.login_begin("carol", "right", "192.0.2.7", ""));
        ASSERT_TRUE(running.back()->proceed);
    }
    auto sixth = auth.login_begin("carol", "right", "192.0.2.7", "");
    EXPECT_FALSE(sixth->proceed);
    EXPECT_EQ(sixth->result.error, "Too many login attempts. Try again shortly.");

    // Closing attempts whose check never ran (a full work pool) counts nothing.
    for (auto& a : running) {
        // Marking the attempt unverified with no user found, and passing false, releases each slot
        // without counting a failure.
        a->verified = a->user_found = false;
        auth.login_end(*a, false);
    }
    EXPECT_FALSE(auth.lockout("carol|192.0.2.7").has_value());
    EXPECT_TRUE(attempt("carol", "right").success);
}

TEST_F(AuthManagerTest, UnknownNameIsNeverCountedOrLocked) {
    // History is enabled on every row, yet six tries at an unknown name leave no history row and
    // no lock entry.
    tdb.db().execute("UPDATE users SET login_history_enabled = 1");
    for (int i = 0; i < 6; ++i) EXPECT_EQ(attempt("nobody", "x").error, "Invalid username or password");
    EXPECT_FALSE(auth.lockout("nobody|192.0.2.7").has_value());
    EXPECT_EQ(scalar(tdb.db(), "SELECT COUNT(*) FROM login_history"), 0);
}

TEST_F(AuthManagerTest, OversizedStoredIterationCountIsRefusedNotRun) {
    // A row naming two billion rounds would pin a pool thread for hours.
    tdb.add_user("dave", {cheap_hash("right", "2000000000")});
    // The refusal uses the same text as a wrong password.
    EXPECT_EQ(attempt("dave", "right").error, "Invalid username or password");
}

TEST_F(AuthManagerTest, VerifiedPasswordRegistersNoTokenUntilTheSessionStarts) {
    const uint32_t id = tdb.add_user("erin", {cheap_hash("right")});
    // A verified password alone returns a zero token and registers nothing. Tokens come only from
    // start_session.
    auto result = attempt("erin", "right");
    ASSERT_TRUE(result.success);
    EXPECT_EQ(result.user_id, id);
    EXPECT_EQ(result.username, "erin");
    EXPECT_TRUE(result.token.is_zero());
    EXPECT_EQ(auth.get_username(id), "");  // a refused or abandoned login leaves nothing behind

    auto first = auth.start_session(id, "erin");
    EXPECT_FALSE(first.token.is_zero());
    EXPECT_FALSE(first.replaced.has_value());
    EXPECT_EQ(auth.validate_session(first.token), id);

    // A second start for the same id returns the first token as replaced and invalidates it. The
    // username becomes the one passed in.
    auto second = auth.start_session(id, "Erin-typed");
    ASSERT_TRUE(second.replaced.has_value());
    EXPECT_EQ(*second.replaced, first.token);
    EXPECT_EQ(auth.validate_session(first.token), 0u);
    EXPECT_EQ(auth.validate_session(second.token), id);
    EXPECT_EQ(auth.get_username(id), "Erin-typed");

    auth.logout(first.token);  // replaced already: changes nothing
    EXPECT_EQ(auth.validate_session(second.token), id);
    // Logging out the current token invalidates it and clears the username.
    auth.logout(second.token);
    EXPECT_EQ(auth.validate_session(second.token), 0u);
    EXPECT_EQ(auth.get_username(id), "");
}

TEST_F(AuthManagerTest, LoginConvenienceIssuesAndReplacesTokens) {
    const uint32_t id = tdb.add_user("frank", {cheap_hash("right")});
    // login() runs all the steps and starts a session, so a second login from another address
    // replaces the first token.
    auto first = auth.login("frank", "right", "192.0.2.7", "");
    ASSERT_TRUE(first.success);
    auto second = auth.login("frank", "right", "192.0.2.8", "");
    ASSERT_TRUE(second.replaced.has_value());
    EXPECT_EQ(*second.replaced, first.token);
    EXPECT_EQ(auth.validate_session(second.token), id);
}

TEST_F(AuthManagerTest, LegacyAccountUpgradesOnFirstLogin) {
    // The legacy format is the salt, a colon, then the SHA-256 hex of salt followed by password.
    // The account is marked auth_version 1.
    const std::string legacy_hash = "saltsalt:" + crypto::sha256_hex("saltsalt" + std::string("old-password"));
    const uint32_t id = tdb.add_user("gina", {.password_hash = legacy_hash, .auth_version = 1});

    // Without the old password in the legacy field, the login is refused and flagged as needing an
    // upgrade.
    auto refused = attempt("gina", "credential");
    EXPECT_TRUE(refused.upgrade_required);
    EXPECT_EQ(refused.error, "Account upgrade required");

    // The rehash is stored even when the session went away meanwhile.
    auto a = auth.login_begin("gina", "credential", "192.0.2.7", "old-password");
    ASSERT_TRUE(a->proceed);
    AuthManager::login_check(*a);
    EXPECT_TRUE(a->stored_hash.empty());
    // With false for the session, login_end answers "Connection closed" and starts no session, yet
    // the rehash is still written.
    auto gone = auth.login_end(*a, false);
    EXPECT_FALSE(gone.success);
    EXPECT_EQ(gone.error, "Connection closed");
    EXPECT_EQ(auth.get_username(id), "");

    // The row now holds version 2 and a pbkdf2 hash of the new credential, so a plain attempt
    // succeeds.
    EXPECT_EQ(scalar(tdb.db(), "SELECT auth_version FROM users WHERE id = " + std::to_string(id)), 2);
    const std::string stored = text(tdb.db(), "SELECT password_hash FROM users WHERE id = " + std::to_string(id));
    EXPECT_TRUE(stored.starts_with("pbkdf2:"));
    EXPECT_TRUE(crypto::verify_password("credential", stored));
    EXPECT_TRUE(attempt("gina", "credential").success);
}

TEST_F(AuthManagerTest, SecondFactorFailuresLockTheNameAndARightAnswerClearsThem) {
    tdb.add_user("hank", {cheap_hash("right")});
    int32_t left = -1;
    // record_2fa_failure reports through left how many answers remain and returns true only on the
    // failure that locks. Clearing resets left to 4.
    EXPECT_FALSE(auth.record_2fa_failure("hank", &left));
    EXPECT_EQ(left, 4);
    EXPECT_FALSE(auth.record_2fa_failure("hank", &left));
    EXPECT_EQ(left, 3);
    auth.clear_2fa_failures("hank");  // a right answer
    for (int expected : {4, 3, 2, 1}) {
        EXPECT_FALSE(auth.record_2fa_failure("hank", &left));
        EXPECT_EQ(left, expected);
    }
    EXPECT_TRUE(auth.record_2fa_failure("hank", &left));
    EXPECT_EQ(left, 0);

    // The name lock refuses password logins from any address, and a right
    // answer on some other challenge does not lift it.
    auth.clear_2fa_failures("hank");
    // The locked name is refused from an address that has no password failures.
    EXPECT_EQ(attempt("hank", "right", "203.0.113.9").error, "Account temporarily locked. Try again in 15 minutes.");
    // After LOCK_MS the lock has expired and the second-factor count restarts at 4.
    now += LockoutTable::LOCK_MS;
    EXPECT_TRUE(attempt("hank", "right", "203.0.113.9").success);
    EXPECT_FALSE(auth.record_2fa_failure("hank", &left));
    EXPECT_EQ(left, 4);
}

TEST_F(AuthManagerTest, LoginHistoryIsKeptOnlyWhenEnabledAndTrimmed) {
    const uint32_t id = tdb.add_user("ivy", {cheap_hash("right")});
    const std::string uid = std::to_string(id);
    // A failed login raises failed_logins_since even with history off, but writes no history row.
    auth.record_login(id, "192.0.2.7", false);
    EXPECT_EQ(scalar(tdb.db(), "SELECT COUNT(*) FROM login_history"), 0);
    EXPECT_EQ(scalar(tdb.db(), "SELECT failed_logins_since FROM users WHERE id = " + uid), 1);

    tdb.db().execute("UPDATE users SET login_history_enabled = 1");
    // One row older than 90 days and 55 recent ones.
    tdb.db().execute(("INSERT INTO login_history (user_id, at, address, success) VALUES (" + uid + ", " +
                      std::to_string(START_MS - 7776000001) + ", 'old', 1)")
                         .c_str());
    for (int i = 0; i < 55; ++i)
        tdb.db().execute(("INSERT INTO login_history (user_id, at, address, success) VALUES (" + uid + ", " +
                          std::to_string(START_MS - 1000 - i) + ", 'x', 0)")
                             .c_str());
    // With history on, a successful login adds a row at START_MS. That gives 56 recent rows, which
    // are trimmed to 50, and the old row goes as well. A success does not reset the failure count.
    auth.record_login(id, "192.0.2.7", true);
    EXPECT_EQ(scalar(tdb.db(), "SELECT COUNT(*) FROM login_history WHERE user_id = " + uid), 50);
    EXPECT_EQ(scalar(tdb.db(), "SELECT COUNT(*) FROM login_history WHERE address = 'old'"), 0);
    EXPECT_EQ(scalar(tdb.db(), "SELECT success FROM login_history WHERE at = " + std::to_string(START_MS)), 1);
    EXPECT_EQ(scalar(tdb.db(), "SELECT failed_logins_since FROM users WHERE id = " + uid), 1);
}

TEST_F(AuthManagerTest, RegistrationChecks) {
    tdb.add_user("taken", {cheap_hash("x")});
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "Username must be 1-32 characters"},
        {std::string(33, 'a'), "Username must be 1-32 characters"},
        {std::string(32, 'a'), ""},
        {"with blank", "Username can only contain letters, numbers, _ and -"},
        {"caf\xc3\xa9", "Username can only contain letters, numbers, _ and -"},
        {"Az09_-", ""},
        {"taken", "Username already taken"},
        {"Taken", ""},  // names compare byte for byte
    };
    // register_check reports success false even when the error is empty: it only validates the
    // name. 32 characters pass and 33 fail, bytes outside ASCII letters, digits, _ and - fail, and
    // "Taken" passes.
    for (const auto& [name, error] : cases) {
        auto r = auth.register_check(name);
        EXPECT_EQ(r.error, error) << name;
        EXPECT_FALSE(r.success);
    }

    // register_insert stamps created_at from the clock and refuses a duplicate name itself.
    auto made = auth.register_insert("newbie", cheap_hash("pw"));
    ASSERT_TRUE(made.success);
    EXPECT_EQ(scalar(tdb.db(), "SELECT created_at FROM users WHERE id = " + std::to_string(made.user_id)), START_MS);
    EXPECT_EQ(auth.register_insert("newbie", cheap_hash("pw")).error, "Username already taken");
}

TEST_F(AuthManagerTest, UserSettingsFallBackToDefaultAndReplace) {
    const uint32_t id = tdb.add_user("jo", {cheap_hash("x")});
    // A missing setting yields the given default. A second set replaces the value, so one row
    // remains.
    EXPECT_EQ(auth.get_user_setting(id, "totp_secret", "none"), "none");
    EXPECT_TRUE(auth.set_user_setting(id, "totp_secret", "A"));
    EXPECT_TRUE(auth.set_user_setting(id, "totp_secret", "B"));
    EXPECT_EQ(auth.get_user_setting(id, "totp_secret", "none"), "B");
    EXPECT_EQ(scalar(tdb.db(), "SELECT COUNT(*) FROM user_settings"), 1);
}

// Wrong passwords count against the name across addresses; only addresses
// with failures for the name are reported as such, and a right password
// exempts its address from the slow-down.
TEST_F(AuthManagerTest, FailuresAcrossAddressesSlowTheNameButNotWhereItLoggedIn) {
    tdb.add_user("alice", {cheap_hash("right")});
    EXPECT_EQ(attempt("alice", "right", "192.0.2.1").success, true);
    for (int i = 0; i < 10; ++i) attempt("alice", "wrong", "198.51.100." + std::to_string(i));
    EXPECT_TRUE(auth.has_failed_from("alice", "198.51.100.3"));
    EXPECT_FALSE(auth.has_failed_from("alice", "192.0.2.1"));
    EXPECT_FALSE(auth.has_failed_from("alice", "203.0.113.1"));
    // From an address with no success the delay grows with each call: 1000, then 2000.
    EXPECT_EQ(auth.login_delay_ms("alice", "192.0.2.1"), 0);
    EXPECT_EQ(auth.login_delay_ms("alice", "203.0.113.1"), 1000);
    EXPECT_EQ(auth.login_delay_ms("alice", "203.0.113.1"), 2000);
    // Unknown names are never counted, so never slowed.
    for (int i = 0; i < 12; ++i) attempt("nobody", "wrong", "198.51.100." + std::to_string(i));
    EXPECT_EQ(auth.login_delay_ms("nobody", "203.0.113.1"), 0);
}

TEST_F(AuthManagerTest, DeferredLoginsRunOnlyOnceDueInTheirOrder) {
    std::vector<int> ran;
    // defer_login takes a delay in ms from now. release_due_logins runs only those whose time has
    // come, in due order rather than call order, and removes them, so the count ends at 0.
    auth.defer_login(2000, [&] { ran.push_back(2); });
    auth.defer_login(1000, [&] { ran.push_back(1); });
    auth.release_due_logins();
    EXPECT_TRUE(ran.empty());
    now += 1000;
    auth.release_due_logins();
    EXPECT_EQ(ran, std::vector<int>{1});
    now += 5000;
    auth.release_due_logins();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_EQ(auth.deferred_logins(), 0u);
}

}  // namespace
}  // namespace orvane::server
