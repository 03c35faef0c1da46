// Password change against an in-process server: the second factor when it is
// on, the order of the checks (a wrong password spends no code), the devices
// that survive, a visitor who leaves before the completion, and the refusals.
#include <future>

#include "common/crypto/base32.h"
#include "common/crypto/hash.h"
#include "common/crypto/password_hash.h"
#include "common/crypto/totp.h"
#include "server/auth/two_factor.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

// 1'700'000'025'000 ms is 1700000025 s, and 1700000010 is a multiple of 30. That puts now 15 s
// into a 30 s step, so the -30 s offset lands squarely in the previous step.
constexpr int64_t START_MS = 1'700'000'025'000;  // mid-step

class PasswordChange : public LiveServer {
public:
    void SetUp() override {
        LiveServer::SetUp();
        // Points the two-factor code at this fixture's now before any test runs.
        set_two_factor_clock(now);
    }

    // An account whose stored hash costs one PBKDF2 round to check.
    uint32_t cheap_user(const std::string& name, const std::string& credential) {
        // Written straight into the table with auth_version 1, bypassing account creation, so the
        // cheap hash is stored as given.
        auto stmt = server.db->prepare(
            "INSERT INTO users (username, password_hash, auth_version, created_at) VALUES (?, ?, 1, 0)", false);
        stmt.bind_text(1, name);
        stmt.bind_text(2, cheap_hash(credential));
        EXPECT_TRUE(stmt.execute());
        // The new row's id is the account's user id.
        return static_cast<uint32_t>(stmt.last_insert_id());
    }

    // A logged-in session of a new account "alice" with password "old".
    uint32_t alice_session(TestClient& client) {
        alice = cheap_user("alice", "old");
        const uint32_t id = connect(client);
        // Marks the session logged in as alice without running a password check.
        log_in(id, alice, "alice");
        return id;
    }

    // Codes on for the member; the enrolment spent the previous step.
    std::string enrol(uint32_t user) {
        const std::string secret = crypto::base32_encode(crypto::generate_totp_secret());
        server.auth->set_user_setting(user, TwoFactor::PENDING_SECRET_KEY, secret);
        // The code of the previous step confirms the pending secret; enable_pending then returns
        // ten entries.
        EXPECT_TRUE(server.two_factor->check_code(user, code(secret, -30), now / 1000, TwoFactor::PENDING_SECRET_KEY));
        EXPECT_EQ(server.two_factor->enable_pending(user).size(), 10u);
        return secret;
    }

    uint32_t code(const std::string& secret, int64_t offset_s = 0) const {
        // The code for the step holding now/1000 + offset_s seconds, from the secret decoded back
        // to bytes.
        return static_cast<uint32_t>(crypto::compute_totp(crypto::base32_decode(secret), now / 1000 + offset_s, 30, 6));
    }

    void send_change(uint32_t id, const std::string& current, const std::string& next, uint32_t code) {
        // Calls the server's handler directly on the session, as if the request frame had arrived.
        call(&OrvaneServer::handle_password_change, session(id), PasswordChangeRequest{current, next, code});
    }

    // One request and its reply, the pool's work included.
    PasswordChangeResponse change(TestClient& client, uint32_t id, const std::string& current,
                                  const std::string& next, uint32_t code = 0) {
        send_change(id, current, next, code);
        // Runs the pool job and its completion, so the reply is waiting when it is read.
        settle();
        return next_record<PasswordChangeResponse>(client, MessageType::PasswordChangeResponse);
    }

    bool password_is(uint32_t user, const std::string& credential) {
        auto stmt = server.db->prepare("SELECT password_hash FROM users WHERE id = ?", false);
        stmt.bind_int64(1, user);
        // False when the account has no row, as well as when the password does not match.
        return stmt.step() && crypto::verify_password(credential, stmt.col_text(0));
    }

    int64_t now = START_MS;
    uint32_t alice = 0;
};

// The cases chain, each new password becoming the current one for the next. This covers an empty
// new password, which is accepted.
TEST_F(PasswordChange, WithoutSecondFactorTheCodeIsIgnored) {
    struct Case {
        const char* name;
        bool half_enrolled;  // "totp_enabled" says "1" but no secret is active
        uint32_t code;
        std::string next;
    };
    const Case cases[] = {
        {"no code", false, 0, "first"},
        {"any code", false, 123456, "second"},
        {"half-enrolled member, as at login", true, 0, "third"},
        {"empty new credential", false, 0, ""},
    };
    TestClient client;
    const uint32_t id = alice_session(client);
    std::string current = "old";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The flag stays set for the last case too, and the change still needs no code.
        if (c.half_enrolled) server.auth->set_user_setting(alice, TwoFactor::ENABLED_KEY, "1");
        const PasswordChangeResponse r = change(client, id, current, c.next, c.code);
        EXPECT_TRUE(r.success) << r.message;
        EXPECT_EQ(r.message, "");
        EXPECT_TRUE(password_is(alice, c.next));
        EXPECT_FALSE(password_is(alice, current));
        current = c.next;
    }
    EXPECT_FALSE(session(id).auth_in_flight);
    // The change lifts the account from auth_version 1, as cheap_user stored it, to 2.
    EXPECT_EQ(scalar(*server.db, "SELECT auth_version FROM users WHERE id = " + std::to_string(alice)), 2);
    auto stmt = server.db->prepare("SELECT password_hash FROM users WHERE id = ?", false);
    stmt.bind_int64(1, alice);
    ASSERT_TRUE(stmt.step());
    // cheap_user stored a one-round hash; the rewritten hash carries the 100000-round prefix.
    EXPECT_EQ(stmt.col_text(0).rfind("pbkdf2:100000:", 0), 0u) << "the full cost, with a fresh salt";
}

// The steps run in order on one session. The password is checked before the code, so the code sent
// with the wrong password in step 1 is still unspent in step 4. Step 5 reuses that code and is
// refused.
TEST_F(PasswordChange, SecondFactorRequiredAndSpentOnlyByARightPassword) {
    TestClient client;
    const uint32_t id = alice_session(client);
    const std::string secret = enrol(alice);
    struct Step {
        const char* name;
        std::string current;
        uint32_t code;
        std::string message;  // empty: success
        std::string password_after;
    };
    const Step steps[] = {
        {"wrong password, right code", "nope", code(secret), "Current password is incorrect", "old"},
        {"no code", "old", 0, "2FA code required", "old"},
        {"wrong code", "old", code(secret) ^ 1, "Invalid 2FA code", "old"},
        {"the code the wrong password carried", "old", code(secret), "", "new"},
        {"that code again", "new", code(secret), "Invalid 2FA code", "new"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        const PasswordChangeResponse r = change(client, id, s.current, "new", s.code);
        EXPECT_EQ(r.success, s.message.empty());
        EXPECT_EQ(r.message, s.message);
        EXPECT_TRUE(password_is(alice, s.password_after));
    }
}

// Of alice's three devices, only the one tied to the changing session is kept. Bob's device and
// every open session stay.
TEST_F(PasswordChange, OnlyTheChangingSessionsDeviceSurvives) {
    TestClient client, other_client;
    const uint32_t id = alice_session(client);
    const uint32_t bob = cheap_user("bob", "bob");
    const uint32_t other = connect(other_client);
    log_in(other, alice, "alice");  // a second session of the same member
    uint64_t mine = 0;
    // Returns the device's token and writes its id through the last argument.
    const std::string mine_token = server.two_factor->issue_device(alice, true, "127.0.0.1", now, &mine);
    const std::string elsewhere = server.two_factor->issue_device(alice, true, "192.0.2.7", now);
    // A device issued with false is removed as well, leaving one in all.
    server.two_factor->issue_device(alice, false, "192.0.2.8", now);
    const std::string bobs = server.two_factor->issue_device(bob, true, "192.0.2.9", now);
    // Ties the changing session to the device that must survive.
    session(id).device_id = mine;

    ASSERT_TRUE(change(client, id, "old", "new").success);
    const auto left = server.two_factor->devices(alice, now);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, mine);
    EXPECT_EQ(server.two_factor->check_device(alice, mine_token, now), mine);
    EXPECT_EQ(server.two_factor->check_device(alice, elsewhere, now), 0u) << "that login asks for a code again";
    EXPECT_NE(server.two_factor->check_device(bob, bobs, now), 0u) << "another member's devices stay";
    EXPECT_NE(server.connections->get_session(other), nullptr) << "no session is closed";
    EXPECT_TRUE(session(id).authenticated);

    // A session that logged in without a device keeps none.
    session(id).device_id = 0;
    ASSERT_TRUE(change(client, id, "new", "newer").success);
    // With device_id 0, the change removes every device of alice's.
    EXPECT_TRUE(server.two_factor->devices(alice, now).empty());
}

TEST_F(PasswordChange, VisitorWhoLeavesBeforeTheCompletionKeepsTheOldPassword) {
    TestClient client;
    const uint32_t id = alice_session(client);
    uint64_t device = 0;
    server.two_factor->issue_device(alice, true, "192.0.2.7", now, &device);
    // Queued on the pool but not yet completed when the client closes.
    send_change(id, "old", "new", 0);
    ASSERT_TRUE(session(id).auth_in_flight);
    client.close();
    settle();
    EXPECT_EQ(server.connections->get_session(id), nullptr);
    // The job has finished, but its result was never stored.
    EXPECT_EQ(server.work_pool->in_flight(), 0u);
    EXPECT_TRUE(password_is(alice, "old"));
    EXPECT_EQ(server.two_factor->devices(alice, now).size(), 1u);
}

TEST_F(PasswordChange, RefusalsChangeNothing) {
    TestClient client;
    const uint32_t id = alice_session(client);

    // The update does not take: the old password stays and no device goes.
    exec("CREATE TRIGGER no_change BEFORE UPDATE OF password_hash ON users BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    // Shows that the refused update removes no device either.
    server.two_factor->issue_device(alice, true, "192.0.2.7", now);
    const PasswordChangeResponse unstored = change(client, id, "old", "new");
    EXPECT_FALSE(unstored.success);
    // The trigger's abort reaches the reply as a generic database error.
    EXPECT_EQ(unstored.message, "Database error");
    EXPECT_TRUE(password_is(alice, "old"));
    EXPECT_EQ(server.two_factor->devices(alice, now).size(), 1u);
    exec("DROP TRIGGER no_change");

    // A second request while the first is on the pool gets no reply of its own.
    send_change(id, "old", "new", 0);
    // Sent while the first change is still in flight, so it is dropped: the password becomes
    // "new", never "other".
    send_change(id, "old", "other", 0);
    settle();
    ASSERT_TRUE(client.await_frame(5000, static_cast<uint16_t>(MessageType::PasswordChangeResponse)));
    EXPECT_TRUE(password_is(alice, "new"));
    // An extra pass, to give any late reply to the dropped request a chance to appear.
    server.run_pass();
    EXPECT_FALSE(client.await_frame(200, static_cast<uint16_t>(MessageType::PasswordChangeResponse)));

    // The dropped request counted too: the fifth passes, the sixth is refused.
    EXPECT_TRUE(change(client, id, "new", "newer").success);
    EXPECT_TRUE(change(client, id, "newer", "newest").success);
    EXPECT_EQ(change(client, id, "newest", "x").message, "Too many attempts. Please wait and try again.");
    EXPECT_TRUE(password_is(alice, "newest"));
}

TEST_F(PasswordChange, UnknownAccountAndFullPool) {
    TestClient client;
    const uint32_t id = alice_session(client);
    TestClient ghost_client;
    const uint32_t ghost = connect(ghost_client);
    // Logs the session in as an id with no account row, so the change finds no user.
    log_in(ghost, 999, "ghost");
    EXPECT_EQ(change(ghost_client, ghost, "old", "new").message, "User not found");

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    server.work_pool = std::make_unique<WorkPool>(1, 1);
    ASSERT_TRUE(server.work_pool->submit([released] { released.wait(); }, {}));
    // The pool's only slot is held, so the request is refused at once with a busy reply.
    send_change(id, "old", "new", 0);
    auto frame = client.await_frame(5000, static_cast<uint16_t>(MessageType::PasswordChangeResponse));
    ASSERT_TRUE(frame);
    EXPECT_EQ(decode<PasswordChangeResponse>(*frame).message, "Server busy, try again");
    EXPECT_FALSE(session(id).auth_in_flight);
    release.set_value();
    settle();
    // The refused request never ran, even after the pool was freed.
    EXPECT_TRUE(password_is(alice, "old"));
}

}  // namespace
}  // namespace orvane::server::test
