// What a login meets before its password is checked: names no account can
// have, banned addresses, the per-name limit that only failing addresses
// spend, and the slow-down after many failures from anywhere.
#include <functional>
#include <future>

#include "common/clock.h"
#include "server/auth/two_factor.h"
#include "server/core/rate_limiter.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

using LoginGuard = LiveServer;

std::string await_login_error(TestClient& client) {
    auto frame = client.await_frame(10000, static_cast<uint16_t>(MessageType::AuthLoginResponse));
    EXPECT_TRUE(frame);
    if (!frame) return "<no reply>";
    const auto reply = decode<AuthLoginResponse>(*frame);
    return reply.success ? "" : reply.error;
}

TEST_F(LoginGuard, NameNoAccountCanHaveIsRefusedBeforeAnythingKeysOnIt) {
    TestClient client;
    ASSERT_NE(connect(client), 0u);
    for (const std::string& name : {std::string(), std::string(33, 'a'), std::string(65535, 'b')}) {
        SCOPED_TRACE(name.size());
        // Through the dispatcher, as a client sends it.
        ASSERT_TRUE(client.send_frame(static_cast<uint16_t>(MessageType::AuthLoginRequest),
                                      encode(AuthLoginRequest{name, "cred", "", ""})));
        EXPECT_EQ(await_login_error(client), "Invalid username or password");
        EXPECT_FALSE(server.auth->lockout(name + "|127.0.0.1").has_value());
    }
    EXPECT_EQ(server.work_pool->in_flight(), 0u);
    EXPECT_EQ(server.rate_limiter->bucket_count(Rate::Login), 1u);  // the address's alone
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM connection_log"), 0);
}

// The pool is full, so anything that reached the password check would answer
// "Server busy, try again": the ban must answer first.
TEST_F(LoginGuard, BannedAddressIsRefusedBeforeItsPasswordIsChecked) {
    owner_account();  // no address ban holds the owner
    const uint32_t user = make_user("alice");
    exec("INSERT INTO ip_bans (ip, banned_by, reason, banned_at, expires_at) VALUES ('127.0.0.3', 1, 'spam', 1, 0)");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    server.work_pool = std::make_unique<WorkPool>(1, 1);
    ASSERT_TRUE(server.work_pool->submit([released] { released.wait(); }, {}));
    server.config.server_password = "secret";

    TestClient client;
    const uint32_t id = connect(client, "127.0.0.3");
    ASSERT_NE(id, 0u);
    for (const char* credential : {"right", "wrong"}) {
        login(id, "alice", credential);
        EXPECT_EQ(await_login_error(client), "Your IP has been banned: spam");
    }
    for (const char* server_password : {"secret", "guess"}) {
        register_account(id, "newcomer", "cred", server_password);
        auto frame = client.await_frame(5000, static_cast<uint16_t>(MessageType::AuthRegisterResponse));
        ASSERT_TRUE(frame);
        const auto reply = decode<AuthRegisterResponse>(*frame);
        EXPECT_FALSE(reply.success);
        EXPECT_EQ(reply.message, "Your IP has been banned: spam");
        EXPECT_FALSE(reply.server_password_required);
    }
    EXPECT_EQ(server.work_pool->in_flight(), 1u);  // the blocker alone
    EXPECT_FALSE(session(id).auth_in_flight);
    EXPECT_FALSE(server.auth->lockout("alice|127.0.0.3").has_value());
    EXPECT_EQ(scalar(*server.db, "SELECT failed_logins_since FROM users WHERE id = " + std::to_string(user)), 0);
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM users WHERE username = 'newcomer'"), 0);
    EXPECT_EQ(log_rows("alice", "failed_login"), 2);
    release.set_value();
}

// From a banned address the owner's name goes on to its password check, but
// only his right password tells it apart: every refusal it meets on the way
// is the ban's text, as for any other name.
TEST_F(LoginGuard, BannedAddressGetsTheBanTextForEveryNameButTheOwnersRightPassword) {
    const uint32_t owner = make_user("owner");  // the first account
    ASSERT_TRUE(server.is_owner(owner));
    make_user("alice");
    exec("INSERT INTO ip_bans (ip, banned_by, reason, banned_at, expires_at) VALUES ('127.0.0.3', 1, 'spam', 1, 0)");
    const std::string ban = "Your IP has been banned: spam";
    struct Case {
        const char* what;
        const char* name;
        const char* credential;
        std::function<void()> setup;
        std::string error;  // empty: logged in
    };
    // In order: each owner row after the first builds on the failures before it.
    const Case cases[] = {
        {"member, right password", "alice", "right", {}, ban},
        {"member, wrong password", "alice", "wrong", {}, ban},
        {"unknown name", "nobody", "right", {}, ban},
        {"owner, right password", "owner", "right", {}, ""},
        {"owner, wrong password", "owner", "wrong", {}, ban},
        {"owner, account of auth version 1", "owner", "right",
         [&] { exec("UPDATE users SET auth_version = 1 WHERE id = " + std::to_string(owner)); }, ban},
        {"owner, name locked", "owner", "right",
         [&] {
             for (int i = 0; i < 5; ++i) server.auth->record_2fa_failure("owner", nullptr);
         },
         ban},
        {"owner, name's limit spent by this address", "owner", "right",
         [&] { server.rate_limiter->set_config(Rate::Login, {0.0001, 0}); }, ban},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.setup) c.setup();
        TestClient client;
        const uint32_t id = connect(client, "127.0.0.3");
        ASSERT_NE(id, 0u);
        login(id, c.name, c.credential);
        auto frame = client.await_frame(10000, static_cast<uint16_t>(MessageType::AuthLoginResponse));
        ASSERT_TRUE(frame);
        const auto reply = decode<AuthLoginResponse>(*frame);
        EXPECT_EQ(reply.success, c.error.empty());
        EXPECT_EQ(reply.error, c.error);
        EXPECT_FALSE(reply.upgrade_required);
        client.close();
        settle();
    }
}

TEST_F(LoginGuard, NameLimitIsSpentOnlyByAddressesThatFailedForIt) {
    const uint32_t user = make_user("victim");
    server.rate_limiter->set_config(Rate::Login, {0.0001, 2});
    TestClient attacker, owner;
    const uint32_t attacker_id = connect(attacker, "127.0.0.2");
    const uint32_t owner_id = connect(owner, "127.0.0.1");

    // The first wrong guess spends nothing; the next two take the name's two
    // tokens; then the name's limit refuses this address.
    std::vector<std::string> errors;
    for (int i = 0; i < 4; ++i) {
        login(attacker_id, "victim", "wrong");
        errors.push_back(await_login_error(attacker));
    }
    EXPECT_EQ(errors, (std::vector<std::string>{"Invalid username or password", "Invalid username or password",
                                                "Invalid username or password",
                                                "Too many login attempts for this account. Please wait."}));

    // The owner's address has no failures: the empty bucket does not apply.
    login(owner_id, "victim", "right");
    EXPECT_EQ(await_login_error(owner), "");
    owner.close();
    settle();

    // Once this address has failed too, only a trusted device lets it past.
    TestClient again;
    const uint32_t again_id = connect(again, "127.0.0.1");
    login(again_id, "victim", "wrong");
    EXPECT_EQ(await_login_error(again), "Invalid username or password");
    login(again_id, "victim", "right");
    EXPECT_EQ(await_login_error(again), "Too many login attempts for this account. Please wait.");
    const std::string device = server.two_factor->issue_device(user, true, "127.0.0.1", now_ms());
    ASSERT_FALSE(device.empty());
    login(again_id, "victim", "right", device);
    EXPECT_EQ(await_login_error(again), "");
}

// Ten wrong passwords from ten addresses: a further attempt from an address
// that never logged in waits, then is checked as usual; the owner is slowed,
// never refused, and an address it logged in from is not slowed at all.
TEST_F(LoginGuard, ManyFailuresHoldFurtherAttemptsBackWithoutLocking) {
    make_user("alice");
    for (int i = 1; i <= 10; ++i) server.auth->login("alice", "wrong", "10.0.0." + std::to_string(i), "");

    TestClient owner;
    const uint32_t owner_id = connect(owner, "127.0.0.1");
    login(owner_id, "alice", "right");
    login(owner_id, "alice", "right");  // dropped while the first waits
    EXPECT_TRUE(session(owner_id).auth_in_flight);
    EXPECT_EQ(server.auth->deferred_logins(), 1u);
    EXPECT_EQ(server.work_pool->in_flight(), 0u);
    EXPECT_EQ(await_login_error(owner), "");
    EXPECT_FALSE(owner.await_frame(300, static_cast<uint16_t>(MessageType::AuthLoginResponse)).has_value());
    owner.close();
    settle();

    TestClient back;
    const uint32_t back_id = connect(back, "127.0.0.1");
    login(back_id, "alice", "right");
    EXPECT_EQ(server.auth->deferred_logins(), 0u);
    EXPECT_EQ(server.work_pool->in_flight(), 1u);
    EXPECT_EQ(await_login_error(back), "");

    // A visitor that leaves while held back gets nothing and leaves nothing
    // in flight; its password is never checked.
    TestClient leaver;
    const uint32_t leaver_id = connect(leaver, "127.0.0.6");
    login(leaver_id, "alice", "wrong");
    EXPECT_EQ(server.auth->deferred_logins(), 1u);
    leaver.abort();
    server.connections->remove_session(leaver_id);
    for (int i = 0; i < 400 && server.auth->deferred_logins() > 0; ++i) server.run_pass();
    settle();
    EXPECT_EQ(server.auth->deferred_logins(), 0u);
    auto entry = server.auth->lockout("alice|127.0.0.6");
    EXPECT_FALSE(entry.has_value() && (entry->in_flight != 0 || entry->failures != 0));
    EXPECT_EQ(log_rows("alice", "failed_login"), 0);
}

}  // namespace
}  // namespace orvane::server::test
