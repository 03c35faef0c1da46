// The operator console: command line in, exact output out, and the effects
// on members and accounts.
#include <gtest/gtest.h>

#include "common/protocol/moderation_records.h"
#include "common/protocol/shared_records.h"
#include "server/auth/auth_manager.h"
#include "server/auth/permissions.h"
#include "server/auth/role_manager.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

// A LiveServer whose run passes one line to the server's console handler and returns exactly what
// it printed.
class Console : public LiveServer {
protected:
    std::string run(const std::string& line) {
        testing::internal::CaptureStdout();
        server.process_console_command(line);
        // Flushing makes sure any text still buffered in stdout is in the capture before it is
        // read.
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
};

// The cases run in order and depend on each other. bob is made admin and then revoked, and alice
// is muted and then unmuted. bob is listed as pending and denied, and is then gone from both
// /pending and /deny.
TEST_F(Console, CommandLinesAndTheirOutput) {
    account("alice");             // id 1, the owner
    account("bob", /*pending=*/true);
    const std::string help =
        "=== Server Console Commands ===\n"
        "  /help                   - Show this help message\n"
        "  /users                  - List online users\n"
        "  /status                 - Show server statistics\n"
        "  /makeadmin <username>   - Grant Admin role to a user\n"
        "  /revokeadmin <username> - Revoke Admin role from a user\n"
        "  /roles                  - List all roles and permissions\n"
        "  /kick <username>        - Kick a user from the server\n"
        "  /mute <username> [text|voice|both] - Mute a user\n"
        "  /unmute <username>      - Unmute a user\n"
        "  /broadcast <message>    - Send a notice to all users\n"
        "  /pending                - List users pending approval\n"
        "  /approve <username>     - Approve a pending user\n"
        "  /deny <username> [reason] - Deny and remove a pending user\n"
        "  /reset2fa <username>    - Turn off a user's 2FA (lost phone and codes)\n";
    // bob_id comes from account("bob") and must match the id the console prints for bob.
    const std::string bob_id = std::to_string(account("bob"));
    struct Case {
        std::string line;
        std::string output;
    };
    // Command words ignore case and a missing slash, and an unknown one is echoed in lowercase.
    // Usernames and mute modes must match exactly: Alice is not found, and TEXT falls back to
    // both. A blank line or a lone slash reports an empty command name. /broadcast trims the
    // whitespace before the message but keeps the spaces inside it.
    const Case cases[] = {
        {"help", help},
        {"/HeLp", help},
        {"/", "Unknown command: ''. Type /help for a list of commands.\n"},
        {"   ", "Unknown command: ''. Type /help for a list of commands.\n"},
        {"/Frobnicate x", "Unknown command: 'frobnicate'. Type /help for a list of commands.\n"},
        {"/users", "Total online: 0\n"},
        {"/status",
         "=== Server Status ===\n  Online users:    0\n  In voice:        0\n  Text channels:   1\n"
         "  Voice channels:  1\n  Hybrid channels: 0\n  TCP port:        0\n  UDP port:        0\n"},
        {"/makeadmin", "Usage: /makeadmin <username>\n"},
        {"/makeadmin Alice", "User 'Alice' not found\n"},
        {"/makeadmin bob", "Granted Admin role to 'bob' (id=" + bob_id + ")\n"},
        {"/revokeadmin bob", "Revoked Admin role from 'bob' (id=" + bob_id + ")\n"},
        {"/revokeadmin nobody", "User 'nobody' not found\n"},
        {"/revokeadmin", "Usage: /revokeadmin <username>\n"},
        {"/kick", "Usage: /kick <username>\n"},
        {"/kick alice", "User 'alice' is not online\n"},
        {"/mute", "Usage: /mute <username> [text|voice|both]\n"},
        {"/mute alice", "Muted 'alice' (both)\n"},
        {"/mute alice TEXT", "Muted 'alice' (both)\n"},
        {"/mute alice text", "Muted 'alice' (text)\n"},
        {"/mute alice voice", "Muted 'alice' (voice)\n"},
        {"/unmute", "Usage: /unmute <username>\n"},
        {"/unmute alice", "Unmuted 'alice'\n"},
        {"/broadcast", "Usage: /broadcast <message>\n"},
        {"/broadcast \t  ", "Usage: /broadcast <message>\n"},
        {"/broadcast \t hello  there", "Broadcast sent to all users: hello  there\n"},
        {"/pending", "  [" + bob_id + "] bob (registered at 1003)\nTotal pending: 1\n"},
        {"/approve", "Usage: /approve <username>\n"},
        {"/approve alice", "User 'alice' is not pending approval\n"},
        {"/deny", "Usage: /deny <username> [reason]\n"},
        {"/deny alice spam", "User 'alice' is not pending approval\n"},
        {"/deny bob  spam", "Denied and removed user 'bob' (id=" + bob_id + ")\n"},
        {"/pending", "No pending users.\n"},
        {"/deny bob", "User 'bob' not found\n"},
        {"/reset2fa", "Usage: /reset2fa <username>\n"},
        {"/reset2fa alice", "2FA turned off for 'alice'. They can log in with the password only.\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.line), c.output) << c.line;

    // Afterwards the denied bob has no user row and no role rows left, alice's 2FA flag reads "0",
    // and none of these console actions wrote to audit_log.
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM users WHERE username = 'bob'"), 0);
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM user_roles WHERE user_id = " + bob_id), 0);
    EXPECT_EQ(server.auth->get_user_setting(account("alice"), "totp_enabled", "?"), "0");
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM audit_log"), 0);
    // /roles lists roles by id; the @everyone bits are left unchecked, while Admin's value is
    // matched exactly.
    const std::string roles = run("/roles");
    EXPECT_EQ(roles.rfind("=== Roles ===\n", 0), 0u) << roles;
    EXPECT_NE(roles.find("  [1] @everyone  permissions=0x"), std::string::npos) << roles;
    EXPECT_NE(roles.find("  [2] Admin  permissions=0x80000000\n"), std::string::npos) << roles;
}

// Three members are online, two of them pending. Each effect is checked through the frames each
// client received before its pong.
TEST_F(Console, MembersOnlineAreKickedApprovedDeniedAndToldOfMutes) {
    owner_account();
    Peer carl = member("carl");
    Peer dina = member("dina", /*pending=*/true);
    Peer eric = member("eric", /*pending=*/true);
    auto notice = [](const Frame& f) {
        ServerNotice n;
        BinaryReader r = f.reader();
        EXPECT_TRUE(deserialize(r, n));
        return n.text;
    };
    using MT = MessageType;

    // /users lists every online session, here in the order carl, dina, eric, with user id and
    // session number.
    EXPECT_EQ(run("/users"), "  [" + std::to_string(carl.session->user_id) + "] carl (session #" +
                                 std::to_string(carl.session->id) + ")\n  [" + std::to_string(dina.session->user_id) +
                                 "] dina (session #" + std::to_string(dina.session->id) + ")\n  [" +
                                 std::to_string(eric.session->user_id) + "] eric (session #" +
                                 std::to_string(eric.session->id) + ")\nTotal online: 3\n");

    // A voice mute sends carl a mute broadcast followed by his own updated permissions, and stores
    // the owner account as muted_by.
    EXPECT_EQ(run("/mute carl voice"), "Muted 'carl' (voice)\n");
    std::vector<Frame> got = frames_before_pong(*carl.client);
    ASSERT_EQ(types_of(got), (std::vector<uint16_t>{static_cast<uint16_t>(MT::UserMuteBroadcast),
                                                      static_cast<uint16_t>(MT::MyPermissions)}));
    EXPECT_EQ(scalar(*server.db, "SELECT muted_by FROM server_mutes WHERE user_id = " +
                                     std::to_string(carl.session->user_id)),
              server.owner_user_id);
    MyPermissions perms;
    BinaryReader pr = got[1].reader();
    ASSERT_TRUE(deserialize(pr, perms));
    EXPECT_TRUE(perms.voice_muted);
    EXPECT_FALSE(perms.text_muted);
    // Everyone logged in hears of it; only carl gets new permissions.
    EXPECT_EQ(types_of(frames_before_pong(*dina.client)),
              std::vector<uint16_t>{static_cast<uint16_t>(MT::UserMuteBroadcast)});
    EXPECT_EQ(types_of(frames_before_pong(*eric.client)),
              std::vector<uint16_t>{static_cast<uint16_t>(MT::UserMuteBroadcast)});

    // Without an account to record as acting, nothing is stored or announced.
    server.owner_user_id = 999;
    EXPECT_EQ(run("/mute dina text"), "Failed to mute 'dina'\n");
    // carl receiving nothing shows that no broadcast went out for the failed mute.
    EXPECT_TRUE(frames_before_pong(*carl.client).empty());
    // Restoring the owner id keeps the later commands acting as a real account.
    server.owner_user_id = 1;

    // Approving an online member clears pending_approval on the live session. It also sends a
    // welcome notice and fresh permissions, and a channel list request is then answered at once.
    EXPECT_EQ(run("/approve dina"), "Approved user 'dina' (id=" + std::to_string(dina.session->user_id) + ")\n");
    EXPECT_FALSE(dina.session->pending_approval);
    got = frames_before_pong(*dina.client);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(notice(got[0]), "Your account has been approved! Welcome!");
    EXPECT_EQ(got[1].type, static_cast<uint16_t>(MT::MyPermissions));
    ASSERT_TRUE(send_empty(*dina.client, MT::ChannelListRequest));  // served at once
    EXPECT_EQ(types_of(frames_before_pong(*dina.client)),
              std::vector<uint16_t>{static_cast<uint16_t>(MT::ChannelListResponse)});

    // A row that still names the account keeps it: the deny changes nothing.
    const std::string e = std::to_string(eric.session->user_id);
    ASSERT_TRUE(server.db->execute(("INSERT INTO public_keys (user_id, public_key, uploaded_at) VALUES (" + e +
                                    ", X'01', 0)").c_str()));
    EXPECT_EQ(run("/deny eric rude"), "Failed to remove user 'eric' (id=" + e + ")\n");
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM users WHERE id = " + e), 1);
    EXPECT_TRUE(frames_before_pong(*eric.client).empty());
    // With the row gone the same deny succeeds, and the session's disconnect line is printed
    // before the result line.
    ASSERT_TRUE(server.db->execute(("DELETE FROM public_keys WHERE user_id = " + e).c_str()));
    const std::string eric_session = std::to_string(eric.session->id);
    EXPECT_EQ(run("/deny eric rude"), "[Server] Session #" + eric_session + " disconnected (user: eric)\n"
                                      "Denied and removed user 'eric' (id=" + e + ")\n");
    // eric is told the reason given to /deny, and then his connection is closed.
    auto denied = eric.client->await_frame(5000, static_cast<uint16_t>(MT::ServerNotice));
    ASSERT_TRUE(denied);
    EXPECT_EQ(notice(*denied), "Your registration has been denied: rude");
    EXPECT_TRUE(eric.client->await_close(5000));

    // The name must match case exactly, so Carl is not found online.
    EXPECT_EQ(run("/kick Carl"), "User 'Carl' is not online\n");
    const std::string carl_session = std::to_string(carl.session->id);
    // A kick prints the disconnect line, sends the kick notice, then closes carl's connection.
    EXPECT_EQ(run("/kick carl"), "[Server] Session #" + carl_session + " disconnected (user: carl)\nKicked 'carl'\n");
    auto kicked = carl.client->await_frame(5000, static_cast<uint16_t>(MT::ServerNotice));
    ASSERT_TRUE(kicked);
    EXPECT_EQ(notice(*kicked), "You have been kicked from the server.");
    EXPECT_TRUE(carl.client->await_close(5000));
}

}  // namespace
}  // namespace orvane::server::test
