// Registration: every reply, the roles and approval of a new account, a
// failure part-way through that leaves no account, and a visitor who leaves
// while the password is hashed; a lost commit answered and never logged as done.
#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <utility>

#include "server/auth/permissions.h"
#include "server/auth/role_manager.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

using Registration = LiveServer;

// Each case runs on a fresh connection and checks the three reply fields together with the users
// row count, so a refused registration that still wrote a row shows up as a count mismatch.
TEST_F(Registration, ReplyForEveryCause) {
    // Seeds the account that the "name taken" case collides with; it is why the running count
    // below starts at 1.
    make_user("taken");
    struct Case {
        const char* name;
        std::string username;
        std::string server_password;   // sent
        std::string configured;        // on the server
        bool lockdown;
        bool success;
        const char* message;
        bool password_required;
    };
    const std::string lockdown_text = "This server is in lockdown. New accounts cannot register now. Try again later.";
    // Exactly 32 bytes, the top of the accepted 1-32 range; the 33-byte case is refused with the
    // length message.
    const std::string name32(32, 'a');
    // The first case sends no password to a server that has one, yet gets the lockdown text with
    // password_required false, so lockdown is checked before the password. The "secret!" case
    // shows the whole password is compared, not a prefix.
    const std::vector<Case> cases = {
        {"lockdown comes first", "ann", "", "secret", true, false, lockdown_text.c_str(), false},
        {"password required, none sent", "ann", "", "secret", false, false,
         "Server requires a password to register", true},
        {"wrong password", "ann", "secreT", "secret", false, false, "Invalid server password", true},
        {"longer password with the right prefix", "ann", "secret!", "secret", false, false,
         "Invalid server password", true},
        {"empty name", "", "", "", false, false, "Username must be 1-32 characters", false},
        {"33 bytes", std::string(33, 'a'), "", "", false, false, "Username must be 1-32 characters", false},
        {"blank", "a b", "", "", false, false, "Username can only contain letters, numbers, _ and -", false},
        {"zero byte", std::string("ab\0c", 4), "", "", false, false,
         "Username can only contain letters, numbers, _ and -", false},
        {"control character", "ab\x07", "", "", false, false, "Username can only contain letters, numbers, _ and -",
         false},
        {"non-ASCII byte", "caf\xC3\xA9", "", "", false, false, "Username can only contain letters, numbers, _ and -",
         false},
        {"name taken", "taken", "", "", false, false, "Username already taken", false},
        {"password sent but none configured", "Zed_9-x", "anything", "", false, true, "", false},
        {"right password, 32 bytes", name32, "secret", "secret", false, true, "", false},
    };
    // Starts at 1 for the account made above; only cases expected to succeed add to it.
    int64_t accounts = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both settings are set on every case, so nothing carries over from the case before.
        server.config.lockdown = c.lockdown;
        server.config.server_password = c.configured;
        TestClient client;
        const uint32_t id = connect(client);
        register_account(id, c.username, "cred", c.server_password);
        const AuthRegisterResponse reply = next_record<AuthRegisterResponse>(client, MessageType::AuthRegisterResponse);
        EXPECT_EQ(reply.success, c.success);
        EXPECT_EQ(reply.message, c.message);
        EXPECT_EQ(reply.server_password_required, c.password_required);
        if (c.success) ++accounts;
        // Checked after every case: the count rises only when success is expected.
        EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM users"), accounts);
        client.close();
        settle();
    }
    // Registration writes no connection-log rows.
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM connection_log"), 0);
}

// Approval is required and an automatic role is configured. The first account becomes the owner,
// with the Admin role and no pending flag. The second is pending and gets the automatic role but
// no Admin, and only the session logged in as an administrator receives a notice.
TEST_F(Registration, RolesApprovalAndAdministratorNotice) {
    server.config.require_approval = true;
    // create_role returns 0 on failure, hence the check before its id becomes the automatic role.
    const uint32_t helper_role = server.roles->create_role("helper", 0, "#00FF00", 1);
    ASSERT_NE(helper_role, 0u);
    server.config.auto_role_id = helper_role;

    TestClient admin_client, member_client, visitor;
    const uint32_t admin_id = connect(admin_client);
    const uint32_t member_id = connect(member_client);
    const uint32_t visitor_id = connect(visitor);

    // The first account is the owner: Admin, never pending.
    register_account(visitor_id, "first", "cred");
    ASSERT_TRUE(next_record<AuthRegisterResponse>(visitor, MessageType::AuthRegisterResponse).success);
    // The first account gets id 1 and is not pending, even though require_approval is on.
    EXPECT_EQ(scalar(*server.db, "SELECT pending_approval FROM users WHERE id = 1"), 0);
    EXPECT_TRUE(server.roles->has_permission(1, ADMINISTRATOR));

    // One session is logged in as the owner and one as an ordinary id, so the notice can be shown
    // to reach only the administrator.
    log_in(admin_id, 1, "first");
    log_in(member_id, 99, "member");
    register_account(visitor_id, "second", "cred");
    const AuthRegisterResponse reply = next_record<AuthRegisterResponse>(visitor, MessageType::AuthRegisterResponse);
    EXPECT_TRUE(reply.success);
    EXPECT_EQ(reply.message, "");  // approval is not announced to the visitor

    const int64_t second = scalar(*server.db, "SELECT id FROM users WHERE username = 'second'");
    EXPECT_EQ(scalar(*server.db, "SELECT pending_approval FROM users WHERE username = 'second'"), 1);
    const std::vector<uint32_t> roles = server.roles->get_user_roles(static_cast<uint32_t>(second));
    // The automatic role is present, but it grants nothing because it was created with a zero
    // mask.
    EXPECT_NE(std::find(roles.begin(), roles.end(), helper_role), roles.end());
    EXPECT_FALSE(server.roles->has_permission(static_cast<uint32_t>(second), ADMINISTRATOR));

    auto notice = admin_client.await_frame(5000, static_cast<uint16_t>(MessageType::ServerNotice));
    ASSERT_TRUE(notice);
    EXPECT_EQ(decode<ServerNotice>(*notice).text, "New user 'second' is waiting for approval");
    // A short wait is enough here, since the administrator's notice has already arrived.
    EXPECT_FALSE(member_client.await_frame(300, static_cast<uint16_t>(MessageType::ServerNotice)));
}

// A second request from the same session while the first is still hashing is dropped. The visitor
// aborting and its session being removed do not stop the first registration: the account is stored
// pending with a pbkdf2 hash, and the administrator is notified.
TEST_F(Registration, VisitorLeavingMidHashStillGetsTheAccount) {
    make_user("owner");
    server.config.require_approval = true;
    TestClient admin_client, visitor;
    const uint32_t admin_id = connect(admin_client);
    log_in(admin_id, 1, "owner");
    const uint32_t id = connect(visitor);
    register_account(id, "ghost", "cred");
    register_account(id, "ghost2", "cred");  // a second request while hashing is dropped
    // Only one job is on the work pool, the first registration's hash; the second request added
    // none.
    EXPECT_EQ(server.work_pool->in_flight(), 1u);
    visitor.abort();
    // The session is removed before settling, so the hash job finishes with no session left to
    // reply to.
    server.connections->remove_session(id);
    settle();

    EXPECT_EQ(scalar(*server.db, "SELECT pending_approval FROM users WHERE username = 'ghost'"), 1);
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM users WHERE username = 'ghost2'"), 0);
    // The pbkdf2: prefix shows the hashed credential was stored, not the raw text.
    EXPECT_TRUE(text(*server.db, "SELECT password_hash FROM users WHERE username = 'ghost'").starts_with("pbkdf2:"));
    auto notice = admin_client.await_frame(5000, static_cast<uint16_t>(MessageType::ServerNotice));
    ASSERT_TRUE(notice);
    EXPECT_EQ(decode<ServerNotice>(*notice).text, "New user 'ghost' is waiting for approval");
}

// A pass whose commit fails takes the account back with the reply and the
// administrators' notice: the visitor is told "Database error" and the log
// never says the account was made. The same registration, kept, is.
TEST_F(Registration, ALostCommitIsAnsweredAndNeverLoggedAsDone) {
    make_user("owner");
    server.config.require_approval = true;
    TestClient admin_client, visitor;
    log_in(connect(admin_client), 1, "owner");
    const uint32_t id = connect(visitor);
    // Read by the commit hook below; a non-zero return from a SQLite commit hook turns the commit
    // into a rollback.
    bool refuse = true;
    // The lambda captures nothing, so it converts to the C function pointer that
    // sqlite3_commit_hook takes; &refuse comes back to it as the void* argument.
    sqlite3_commit_hook(server.db->handle(), [](void* refusing) { return *static_cast<bool*>(refusing) ? 1 : 0; },
                        &refuse);

    // The reply to one registration of "lost", and what it printed.
    auto attempt = [&] {
        // Captures stdout around the registration so the server's log lines can be searched; the
        // fflush below pushes buffered output into the capture before it is read.
        testing::internal::CaptureStdout();
        register_account(id, "lost", "cred");
        settle();
        const auto reply = next_record<AuthRegisterResponse>(visitor, MessageType::AuthRegisterResponse);
        std::fflush(stdout);
        return std::pair{reply, testing::internal::GetCapturedStdout()};
    };

    const auto [lost, lost_log] = attempt();
    EXPECT_FALSE(lost.success);
    EXPECT_EQ(lost.message, "Database error");
    // The name must not appear anywhere in the log, so no registration line is printed for the
    // rolled-back account.
    EXPECT_EQ(lost_log.find("lost"), std::string::npos) << lost_log;
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM users WHERE username = 'lost'"), 0);
    // An account that was never committed sends no notice to administrators.
    EXPECT_FALSE(admin_client.await_frame(300, static_cast<uint16_t>(MessageType::ServerNotice)));

    // The same username can be used again because the refused commit left no row.
    refuse = false;
    const auto [kept, kept_log] = attempt();
    // The hook is removed before the checks, so later statements in this test commit normally.
    sqlite3_commit_hook(server.db->handle(), nullptr, nullptr);
    EXPECT_TRUE(kept.success) << kept.message;
    // Both log lines must appear adjacent and in this order, and only for the committed account.
    EXPECT_NE(kept_log.find("[Auth] Registered user: lost\n[Server] User 'lost' registered (pending approval)\n"),
              std::string::npos)
        << kept_log;
    EXPECT_TRUE(admin_client.await_frame(5000, static_cast<uint16_t>(MessageType::ServerNotice)));
}

// A step that fails after the row was inserted (staged with a trigger) takes
// the whole account back: no row, no roles, no notice, and a refusal.
TEST_F(Registration, AccountRolesAndApprovalAreStoredTogetherOrNotAtAll) {
    // Created before the cases so that its id can be named in the automatic-role trigger.
    const uint32_t helper_role = server.roles->create_role("helper", 0, "#00FF00", 1);
    ASSERT_NE(helper_role, 0u);
    struct Case {
        const char* name;
        bool auto_role;
        bool require_approval;
        std::string trigger;
    };
    // The first case registers the first account, the owner (id 1).
    const std::vector<Case> cases = {
        {"first account's Admin role", false, false,
         "BEFORE INSERT ON user_roles WHEN NEW.role_id = 2 BEGIN SELECT RAISE(ABORT, 'staged'); END"},
        {"default role", false, false, "BEFORE INSERT ON user_roles BEGIN SELECT RAISE(ABORT, 'staged'); END"},
        {"automatic role", true, false,
         "BEFORE INSERT ON user_roles WHEN NEW.role_id = " + std::to_string(helper_role) +
             " BEGIN SELECT RAISE(ABORT, 'staged'); END"},
        {"approval flag", false, true,
         "BEFORE UPDATE OF pending_approval ON users BEGIN SELECT RAISE(ABORT, 'staged'); END"},
    };
    // n counts cases; the first case (n == 0) registers the owner, account id 1, named newcomer1.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool first = n == 0;
        const std::string name = "newcomer" + std::to_string(++n);
        server.config.auto_role_id = c.auto_role ? helper_role : 0;
        server.config.require_approval = c.require_approval;
        TestClient admin_client, visitor;
        // From the second case on, a session logged in as the owner watches for a notice that must
        // not arrive.
        if (!first) log_in(connect(admin_client), 1, "newcomer1");
        const uint32_t id = connect(visitor);
        // The id the new account would take, read before the attempt, so user_roles rows left
        // under it can be counted even when no users row exists.
        const int64_t next_id = scalar(*server.db, "SELECT COALESCE(MAX(id), 0) + 1 FROM users");

        // Each trigger aborts one write that registration makes after the users insert: the
        // owner's Admin role (id 2), any role row, the automatic role, or the update of the
        // approval flag.
        exec("CREATE TRIGGER staged_failure " + c.trigger);
        register_account(id, name, "cred");
        AuthRegisterResponse reply = next_record<AuthRegisterResponse>(visitor, MessageType::AuthRegisterResponse);
        EXPECT_FALSE(reply.success);
        EXPECT_EQ(reply.message, "Failed to create user");
        EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM users WHERE username = '" + name + "'"), 0);
        // No user_roles row survives under the would-be id, so the role inserts were rolled back
        // together with the user row.
        EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM user_roles WHERE user_id = " + std::to_string(next_id)),
                  0);
        if (!first) {
            EXPECT_FALSE(admin_client.await_frame(300, static_cast<uint16_t>(MessageType::ServerNotice)));
        }

        // Without the fault the same registration completes under the same
        // id, which holds no role left over from the rolled-back account.
        exec("DROP TRIGGER staged_failure");
        // Cleared for the retry so the automatic role is not assigned again; the role check below
        // can then only find a row left from the failed attempt.
        server.config.auto_role_id = 0;
        register_account(id, name, "cred");
        reply = next_record<AuthRegisterResponse>(visitor, MessageType::AuthRegisterResponse);
        EXPECT_TRUE(reply.success) << reply.message;
        const int64_t user = scalar(*server.db, "SELECT id FROM users WHERE username = '" + name + "'");
        // The retry takes the same id, so any stale role row from the rolled-back attempt would
        // now belong to this account.
        EXPECT_EQ(user, next_id);
        const std::vector<uint32_t> roles = server.roles->get_user_roles(static_cast<uint32_t>(user));
        EXPECT_EQ(std::find(roles.begin(), roles.end(), helper_role), roles.end());
        // Only the first account, the owner, holds ADMINISTRATOR.
        EXPECT_EQ(server.roles->has_permission(static_cast<uint32_t>(user), ADMINISTRATOR), first);
        EXPECT_EQ(scalar(*server.db, "SELECT pending_approval FROM users WHERE id = " + std::to_string(user)),
                  c.require_approval ? 1 : 0);
        admin_client.close();
        visitor.close();
        settle();
    }
}

}  // namespace
}  // namespace orvane::server::test
