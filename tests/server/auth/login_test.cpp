// Password login: every reply with the connection-log rows it writes, the
// second-factor decision, a busy pool, and a visitor who leaves mid-check.
#include <future>

#include "common/clock.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

// Fixture for the login table test; the setup lambdas in that table reach the row's account name
// through the Login& they are handed, not through a capture.
class Login : public LiveServer {
public:
    // Set for each row before its setup runs. Setups that act on the name, such as direct login
    // calls or second-factor failures, read it as t.current.
    std::string current;  // the user name a table row works on
};

// Each row gets a fresh name (user1, user2, ...), so lockouts, bans and connection_log rows left
// by one row cannot change the outcome of the next.
TEST_F(Login, ReplyAndLogRowsForEveryCause) {
    // Taken once as text and spliced into the ban inserts as banned_at. Rows with expires_at 0 are
    // the ones expected to keep refusing.
    const std::string now = std::to_string(now_ms());
    struct Case {
        const char* name;
        bool make_account;
        const char* credential;
        const char* source;                 // the peer address the session comes from
        // Receives the fixture and the account id, which is 0 for the row that makes no account;
        // an empty function means no setup.
        std::function<void(Login&, uint32_t user)> setup;
        const char* error;                  // empty: success
        bool upgrade_required;
        // The count log_rows(current, "failed_login") must return after the reply.
        int failed_rows;                    // "failed_login" rows written
        // Whether that failed row's user_id must equal the account id rather than 0. It is true
        // only for user bans and a disabled account.
        bool failed_row_has_user;
    };
    const std::vector<Case> cases = {
        {"unknown name", false, "right", "127.0.0.1", {}, "Invalid username or password", false, 1, false},
        {"wrong password", true, "wrong", "127.0.0.1", {}, "Invalid username or password", false, 1, false},
        {"fifth counted wrong password", true, "wrong", "127.0.0.1",
         [](Login& t, uint32_t) {
             // Four wrong passwords go straight to auth->login, so the client's wrong password is
             // the fifth and trips the lock. The row still expects one failed_login row in all, so
             // these calls are expected to write none under this name.
             for (int i = 0; i < 4; ++i) t.server.auth->login(t.current, "wrong", "127.0.0.1", "");
         },
         "Too many failed attempts. Account locked for 15 minutes.", false, 1, false},
        {"name locked by second-factor failures", true, "right", "127.0.0.1",
         [](Login& t, uint32_t) {
             // Five second-factor failures recorded against the name lock it, so even the right
             // password is refused with the lock message.
             for (int i = 0; i < 5; ++i) t.server.auth->record_2fa_failure(t.current, nullptr);
         },
         "Account temporarily locked. Try again in 15 minutes.", false, 1, false},
        {"too many checks in flight", true, "right", "127.0.0.1",
         [](Login& t, uint32_t) {
             // Five checks begun and never finished hold the name's in-flight slots, so the
             // client's attempt is refused as one too many.
             for (int i = 0; i < 5; ++i) t.server.auth->login_begin(t.current, "right", "127.0.0.1", "");
         },
         "Too many login attempts. Try again shortly.", false, 1, false},
        {"account of auth version 1", true, "right", "127.0.0.1",
         [](Login& t, uint32_t user) { t.exec("UPDATE users SET auth_version = 1 WHERE id = " + std::to_string(user)); },
         "Account upgrade required", true, 0, false},
        {"address banned", true, "right", "127.0.0.3",
         [now](Login& t, uint32_t) {
             t.exec("INSERT INTO ip_bans (ip, banned_by, reason, banned_at, expires_at) VALUES ('127.0.0.3', 1, "
                    "'spam', " + now + ", 0)");
         },
         "Your IP has been banned: spam", false, 1, false},
        {"wrong password from a banned address", true, "wrong", "127.0.0.5",
         [now](Login& t, uint32_t) {
             // An empty reason is reported as "No reason given". The ban message wins over the
             // wrong password, which is never reported.
             t.exec("INSERT INTO ip_bans (ip, banned_by, reason, banned_at, expires_at) VALUES ('127.0.0.5', 1, "
                    "'', " + now + ", 0)");
         },
         "Your IP has been banned: No reason given", false, 1, false},
        {"address ban run out", true, "right", "127.0.0.4",
         [](Login& t, uint32_t) {
             // expires_at 2 lies far in the past, so the ban has run out. The login succeeds, and
             // the row is gone by the final count.
             t.exec("INSERT INTO ip_bans (ip, banned_by, reason, banned_at, expires_at) VALUES ('127.0.0.4', 1, '', "
                    "1, 2)");
         },
         "", false, 0, false},
        {"permanent ban without reason", true, "right", "127.0.0.1",
         [now](Login& t, uint32_t user) {
             t.exec("INSERT INTO user_bans (user_id, banned_by, reason, banned_at, expires_at) VALUES (" +
                    std::to_string(user) + ", 1, '', " + now + ", 0)");
         },
         "You are banned: No reason given", false, 1, true},
        {"temporary ban still running", true, "right", "127.0.0.1",
         [now](Login& t, uint32_t user) {
             // expires_at is the SQL expression now + 600000, ten minutes ahead. The ban is still
             // running, so the reply carries "(expires)" after the reason.
             t.exec("INSERT INTO user_bans (user_id, banned_by, reason, banned_at, expires_at) VALUES (" +
                    std::to_string(user) + ", 1, 'raid', " + now + ", " + now + " + 600000)");
         },
         "You are banned: raid (expires)", false, 1, true},
        {"temporary ban run out", true, "right", "127.0.0.1",
         [](Login& t, uint32_t user) {
             // Run out long ago (expires_at 2). The login succeeds, and the final check expects
             // the 'old' row deleted.
             t.exec("INSERT INTO user_bans (user_id, banned_by, reason, banned_at, expires_at) VALUES (" +
                    std::to_string(user) + ", 1, 'old', 1, 2)");
         },
         "", false, 0, false},
        {"account disabled", true, "right", "127.0.0.1",
         [](Login& t, uint32_t user) { t.exec("UPDATE users SET disabled = 1 WHERE id = " + std::to_string(user)); },
         "Your account has been disabled by an administrator", false, 1, true},
        {"right password", true, "right", "127.0.0.1", {}, "", false, 0, false},
    };
    // Numbers the rows so that the names come out user1, user2 and so on.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        current = "user" + std::to_string(++n);
        // Without an account, user stays 0. The user_id check then expects 0, and get_username(0)
        // must be empty.
        const uint32_t user = c.make_account ? make_user(current) : 0;
        // The setup runs before the connection is made, so bans and locks are in place when the
        // login arrives.
        if (c.setup) c.setup(*this, user);
        TestClient client;
        // The source given here is the session's peer address, which the IP bans and lockout keys
        // are matched against.
        const uint32_t id = connect(client, c.source);
        ASSERT_NE(id, 0u);

        login(id, current, c.credential);
        // Waits only for a login reply, skipping other frames the session may receive first.
        auto frame = client.await_frame(5000, static_cast<uint16_t>(MessageType::AuthLoginResponse));
        ASSERT_TRUE(frame);
        const auto reply = decode<AuthLoginResponse>(*frame);
        const bool success = std::string(c.error).empty();
        EXPECT_EQ(reply.success, success);
        EXPECT_EQ(reply.error, c.error);
        EXPECT_EQ(reply.upgrade_required, c.upgrade_required);
        // Only a success writes a "login" row. The version-1 refusal and the run-out bans write no
        // failed row either.
        EXPECT_EQ(log_rows(current, "failed_login"), c.failed_rows);
        EXPECT_EQ(log_rows(current, "login"), success ? 1 : 0);
        if (c.failed_rows > 0) {
            // With exactly one failed row under this name, this reads its user_id. It is nonzero
            // only where the account was identified before refusal.
            EXPECT_EQ(scalar(*server.db, "SELECT user_id FROM connection_log WHERE username = '" + current + "'"),
                      c.failed_row_has_user ? user : 0);
        }
        if (success) {
            EXPECT_FALSE(reply.session_token.is_zero());
            // The issued token must map back to the same account through the auth service.
            EXPECT_EQ(server.auth->validate_session(reply.session_token), user);
            EXPECT_EQ(reply.user_id, user);
            EXPECT_EQ(reply.server_name, server.config.server_name);
            EXPECT_TRUE(session(id).authenticated);
        } else {
            // A refused login leaves no token and no logged-in session.
            EXPECT_TRUE(reply.session_token.is_zero());
            // get_username empty means the auth service holds no session for the account, so no
            // token was issued.
            EXPECT_TRUE(server.auth->get_username(user).empty());
            EXPECT_FALSE(session(id).authenticated);
        }
        // The in-flight mark must be cleared on every path, including refusals that never reached
        // the work pool.
        EXPECT_FALSE(session(id).auth_in_flight);
        client.close();
        // Lets the closed session's teardown finish before the next row starts.
        settle();
    }
    // Bans that had run out are gone.
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM ip_bans"), 2);
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM user_bans WHERE reason = 'old'"), 0);
}

// With the second factor on, the right password yields an Auth2faRequired frame instead of a login
// reply. This holds both with no device token and with one that matches no trusted device.
TEST_F(Login, SecondFactorChallengeHoldsNoToken) {
    const uint32_t user = make_user("carol");
    ASSERT_TRUE(server.auth->set_user_setting(user, "totp_enabled", "1"));
    ASSERT_TRUE(server.auth->set_user_setting(user, "totp_secret", "JBFHX9CSUMMI2IFV"));
    for (const char* device_token : {"", "not-a-trusted-device"}) {
        SCOPED_TRACE(device_token);
        // Cleared so that find() can only return the challenge made in this iteration.
        server.challenges.clear();
        TestClient client;
        const uint32_t id = connect(client);
        login(id, "carol", "right", device_token);
        // Accepts any frame type, so the check below proves the challenge is the first thing sent.
        auto frame = client.await_frame(5000);
        ASSERT_TRUE(frame);
        ASSERT_EQ(frame->type, static_cast<uint16_t>(MessageType::Auth2faRequired));
        const auto challenge = decode<Auth2faRequired>(*frame);

        const auth::Pending2fa* found = server.challenges.find(challenge.pending_token);
        ASSERT_NE(found, nullptr);
        const auth::Pending2fa& pending = *found;
        EXPECT_EQ(pending.session_id, id);
        EXPECT_EQ(pending.user_id, user);
        EXPECT_EQ(pending.username, "carol");
        // The pending challenge holds no session token yet; one would only exist after the code is
        // accepted.
        EXPECT_TRUE(pending.token.is_zero());
        EXPECT_TRUE(server.auth->get_username(user).empty());
        EXPECT_EQ(session(id).device_id, 0u);
        EXPECT_FALSE(session(id).authenticated);
        // Nothing is logged until the second factor is settled either way.
        EXPECT_EQ(log_rows("carol", "login") + log_rows("carol", "failed_login"), 0);
        client.close();
        settle();
    }
}

// Both requests are sent before settle(), so the second arrives while the first is still checking.
TEST_F(Login, SecondRequestWhileCheckingIsDropped) {
    make_user("dave");
    TestClient client;
    const uint32_t id = connect(client);
    login(id, "dave", "wrong");
    login(id, "dave", "wrong");
    EXPECT_TRUE(session(id).auth_in_flight);
    // Only the first request reached the pool; the second was dropped, not queued.
    EXPECT_EQ(server.work_pool->in_flight(), 1u);
    settle();
    EXPECT_EQ(log_rows("dave", "failed_login"), 1);
    // The wrong password counted once, not twice.
    EXPECT_EQ(scalar(*server.db, "SELECT failed_logins_since FROM users WHERE username = 'dave'"), 1);
}

// The pool is replaced by one whose only slot is taken by a blocked job. Every login is refused as
// busy, yet six refusals in a row never hit the limit of five in flight. So each refusal hands its
// slot back.
TEST_F(Login, BusyPoolAnswersAndLeavesNothingInFlight) {
    make_user("erin");
    // A one-slot pool held by a job that waits for the test.
    std::promise<void> release;
    // Shared so that the job lambda can hold its own copy of the future.
    std::shared_future<void> released = release.get_future().share();
    server.work_pool = std::make_unique<WorkPool>(1, 1);
    // submit returns true when the job is accepted; from here it occupies the pool until release.
    ASSERT_TRUE(server.work_pool->submit([released] { released.wait(); }, {}));

    TestClient client;
    const uint32_t id = connect(client);
    for (int i = 0; i < 6; ++i) {  // more than the in-flight limit of five
        login(id, "erin", "right");
        auto frame = client.await_frame(5000, static_cast<uint16_t>(MessageType::AuthLoginResponse));
        ASSERT_TRUE(frame);
        EXPECT_EQ(decode<AuthLoginResponse>(*frame).error, "Server busy, try again");
    }
    EXPECT_EQ(log_rows("erin", "failed_login"), 6);
    EXPECT_FALSE(session(id).auth_in_flight);
    // Busy refusals are logged as failed logins, but they add nothing to the lockout entry, whose
    // key is name|address.
    EXPECT_FALSE(server.auth->lockout("erin|127.0.0.1").has_value());

    // Unblocks the held job, so the next login reaches the pool and succeeds.
    release.set_value();
    settle();
    login(id, "erin", "right");
    auto frame = client.await_frame(5000, static_cast<uint16_t>(MessageType::AuthLoginResponse));
    ASSERT_TRUE(frame);
    EXPECT_TRUE(decode<AuthLoginResponse>(*frame).success);
}

TEST_F(Login, VisitorLeavingMidCheckGetsNothingButFailureCounts) {
    const uint32_t user = make_user("frank");
    for (const char* credential : {"wrong", "right"}) {
        SCOPED_TRACE(credential);
        TestClient client;
        const uint32_t id = connect(client);
        login(id, "frank", credential);
        client.abort();
        // Removed by hand so the session is gone before the completion runs, not after it.
        server.connections->remove_session(id);  // gone before the completion runs
        settle();
        EXPECT_EQ(log_rows("frank", "login") + log_rows("frank", "failed_login"), 0);
        EXPECT_TRUE(server.auth->get_username(user).empty());  // never a token
    }
    // One rise from the wrong password. The completion of the right one, with no session to
    // answer, leaves this column as it was.
    EXPECT_EQ(scalar(*server.db, "SELECT failed_logins_since FROM users WHERE id = " + std::to_string(user)), 1);
    auto entry = server.auth->lockout("frank|127.0.0.1");
    // The right password after it reset the count; nothing stays in flight.
    EXPECT_FALSE(entry.has_value() && (entry->in_flight != 0 || entry->failures != 0));
}

// A session that logged in while its check ran is treated like one that has
// gone: no reply, its login left as it is, a wrong password still counted.
TEST_F(Login, CheckCompletingOnALoggedInSessionChangesNothing) {
    // Each pass marks the session logged in as someone else while the check is queued.
    const uint32_t user = make_user("gina");
    for (const char* credential : {"wrong", "right"}) {
        SCOPED_TRACE(credential);
        TestClient client;
        const uint32_t id = connect(client);
        login(id, "gina", credential);
        ClientSession& s = session(id);
        s.authenticated = true;  // as another member, by a path that finished first
        s.user_id = 4242;
        s.username = "other";
        settle();
        EXPECT_EQ(s.user_id, 4242u);
        EXPECT_EQ(s.username, "other");
        EXPECT_FALSE(s.auth_in_flight);
        // Waits briefly and expects no login reply at all.
        EXPECT_FALSE(client.await_frame(200, static_cast<uint16_t>(MessageType::AuthLoginResponse)).has_value());
        EXPECT_EQ(log_rows("gina", "login") + log_rows("gina", "failed_login"), 0);
        EXPECT_TRUE(server.auth->get_username(user).empty());
        s.authenticated = false;  // the fixture's teardown of a session it made up
        client.close();
        settle();
    }
    // The wrong attempt still counted, as in the test above.
    EXPECT_EQ(scalar(*server.db, "SELECT failed_logins_since FROM users WHERE id = " + std::to_string(user)), 1);
}

}  // namespace
}  // namespace orvane::server::test
