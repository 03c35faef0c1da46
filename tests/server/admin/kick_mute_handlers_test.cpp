// Kicks, mutes, moves and disabling through their handlers: who may act on
// whom (typed or silent refusals that change nothing), what the target and
// everyone else receive, the audit rows and console lines, and a move's new
// voice token checked with real datagrams through the relay.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/protocol/moderation_records.h"
#include "common/protocol/voice_records.h"
#include "server/auth/permissions.h"
#include "server/auth/role_manager.h"
#include "server/voice/voice_router.h"
#include "tests/server/voice/relay_fixture.h"
#include "tests/support/live_server.h"

namespace orvane::test {
namespace {

using server::ChannelType;


// Kick, mute, move and manage-status rights without administrator, so the moderator can act on
// plain members but is refused against administrators.
constexpr uint64_t MOD_BITS =
    server::KICK_USERS | server::MUTE_USERS | server::MOVE_USERS | server::MANAGE_USER_STATUS;

// Each test starts with four live peers: the owner (created first, so the server owner), a second
// administrator, a moderator holding MOD_BITS and a plain member. Each helper calls one handler
// and reads its typed response from the caller's client. Mute has no response, so its helper
// returns nothing.
class KickMuteHandlers : public LiveServer {
protected:
    void SetUp() override {
        LiveServer::SetUp();
        owner = administrator("owner");
        // The owner refusals below depend on this peer being the owner, so a wrong setup fails
        // here and not in every case.
        ASSERT_TRUE(server.is_owner(owner.session->user_id));
        admin = administrator("admin");
        mod = moderator("mod", MOD_BITS);
        plain = member("plain");
        // Drops the setup traffic so that later checks for empty or single-frame queues see only
        // what the test caused.
        drain_all();
    }

    uint32_t id(const Peer& p) const { return p.session->user_id; }
    // A kick or a disable removes the session, so looking it up by id then returns null.
    bool gone(uint32_t session_id) { return server.connections->get_session(session_id) == nullptr; }
    int64_t rows(const std::string& sql) { return scalar(*server.db, sql); }
    // Every audit row in insertion order as action|target_type|target_id|target_name|details,
    // joined by ';', so a test compares the whole log as one string. For example, a kick of user 7
    // with no name and no reason reads "user_kick|user|7||".
    std::string audit() {
        return text(*server.db, "SELECT group_concat(action || '|' || target_type || '|' || target_id || '|' || "
                                "target_name || '|' || details, ';') FROM (SELECT * FROM audit_log ORDER BY id)");
    }
    std::pair<bool, std::string> kick(Peer& caller, uint32_t user, const std::string& reason = "") {
        call(&OrvaneServer::handle_user_kick, *caller.session, UserKickRequest{user, reason});
        const auto r = next_record<UserKickResponse>(*caller.client, MessageType::UserKickResponse);
        return {r.success, r.message};
    }
    std::pair<bool, std::string> move(Peer& caller, uint32_t user, uint32_t channel) {
        call(&OrvaneServer::handle_user_move, *caller.session, UserMoveRequest{user, channel});
        const auto r = next_record<UserMoveResponse>(*caller.client, MessageType::UserMoveResponse);
        return {r.success, r.message};
    }
    std::pair<bool, std::string> disable(Peer& caller, uint32_t user, bool disabled = true) {
        call(&OrvaneServer::handle_user_account_disable, *caller.session, UserAccountDisableRequest{user, disabled});
        const auto r = next_record<UserAccountDisableResponse>(*caller.client, MessageType::UserAccountDisableResponse);
        return {r.success, r.message};
    }
    void mute(Peer& caller, uint32_t user, uint8_t type, bool muted, uint32_t seconds, const std::string& reason) {
        call(&OrvaneServer::handle_user_mute, *caller.session, UserMuteRequest{user, type, muted, seconds, reason});
    }
    VoiceJoinResponse join(Peer& p, uint32_t channel) {
        call(&OrvaneServer::handle_voice_join, *p.session, VoiceJoinRequest{channel});
        return next_record<VoiceJoinResponse>(*p.client, MessageType::VoiceJoinResponse);
    }

    Peer owner, admin, mod, plain;
};

TEST_F(KickMuteHandlers, TypedRefusalsChangeNothing) {
    // An account with no session, used for the offline cases.
    const uint32_t offline = account("offline");
    const uint32_t voice = channel("voice", ChannelType::Voice);
    struct Case {
        const char* name;
        std::function<std::pair<bool, std::string>()> run;
        const char* refusal;
    };
    // Each case expects its own refusal. An offline move target is reported as not in voice, and
    // turning one's own account back on is refused with the disabling message, so the self check
    // ignores the flag's direction.
    const std::vector<Case> cases = {
        {"kick without the right", [&] { return kick(plain, id(mod)); }, "You need the Kick Users permission"},
        {"kick oneself", [&] { return kick(mod, id(mod)); }, "You cannot kick yourself"},
        {"kick the owner", [&] { return kick(mod, id(owner)); }, "Cannot kick the server owner"},
        {"kick the owner as admin", [&] { return kick(admin, id(owner)); }, "Cannot kick the server owner"},
        {"kick an administrator", [&] { return kick(mod, id(admin)); }, "Cannot kick an administrator"},
        {"kick someone offline", [&] { return kick(mod, offline); }, "User not found or not online"},
        {"move without the right", [&] { return move(plain, id(mod), voice); },
         "You don't have permission to move users"},
        {"move the owner", [&] { return move(admin, id(owner), voice); }, "Cannot move the server owner"},
        {"move an administrator", [&] { return move(mod, id(admin), voice); }, "Cannot move an administrator"},
        {"move to no channel", [&] { return move(mod, id(plain), 9999); }, "Target channel does not exist"},
        {"move someone not in voice", [&] { return move(mod, id(plain), voice); }, "User is not in a voice channel"},
        {"move someone offline", [&] { return move(mod, offline, voice); }, "User is not in a voice channel"},
        {"disable without the right", [&] { return disable(plain, id(mod)); },
         "You need the Manage User Status permission"},
        {"enable oneself", [&] { return disable(mod, id(mod), false); }, "You cannot disable your own account"},
        {"disable the owner", [&] { return disable(admin, id(owner)); }, "Cannot disable the server owner"},
        {"disable an administrator", [&] { return disable(mod, id(admin)); }, "Cannot disable an administrator"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [success, message] = c.run();
        EXPECT_FALSE(success);
        EXPECT_EQ(message, c.refusal);
    }
    // Mute refusals are silent: no right, oneself, the owner, an
    // administrator by a moderator, an unknown kind.
    mute(plain, id(mod), 0, true, 0, "");
    mute(mod, id(mod), 0, true, 0, "");
    mute(mod, id(owner), 0, true, 0, "");
    mute(admin, id(owner), 0, true, 0, "");
    mute(mod, id(admin), 0, true, 0, "");
    mute(mod, id(plain), 4, true, 0, "");
    // An unknown account is refused before the write: no database failure logged.
    testing::internal::CaptureStderr();
    // No account has id 4242. A refusal that came only after a failed write would leave a "[DB]"
    // line on stderr.
    mute(mod, 4242, 0, true, 0, "");
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("[DB]"), std::string::npos);
    // Undecodable requests are dropped.
    const std::vector<uint8_t> cut = {1};
    for (auto handler : {&OrvaneServer::handle_user_kick, &OrvaneServer::handle_user_mute,
                         &OrvaneServer::handle_user_move, &OrvaneServer::handle_user_account_disable}) {
        // A fresh reader for each handler, which is invoked through its member-function pointer
        // with the raw bytes.
        BinaryReader r(cut);
        (server.*handler)(*mod.session, r);
    }
    // After every refusal above: no frame reached anyone, every session is still there, and there
    // is no audit, mute or disabled row.
    for (Peer* p : {&owner, &admin, &mod, &plain}) {
        EXPECT_TRUE(frames_before_pong(*p->client).empty());
        EXPECT_FALSE(gone(p->session->id));
    }
    EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_log"), 0);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM server_mutes"), 0);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM users WHERE disabled = 1"), 0);
}

TEST_F(KickMuteHandlers, AKickThrowsOutWithTheDefaultReasonAndAnAdminMayKickAnAdmin) {
    const uint32_t plain_session = plain.session->id;
    const std::string target = std::to_string(id(plain));
    testing::internal::CaptureStdout();
    EXPECT_EQ(kick(mod, id(plain)), (std::pair<bool, std::string>{true, ""}));
    const std::string out = testing::internal::GetCapturedStdout();
    // The target is told the default reason, although the request carried none.
    EXPECT_EQ(first_notice(last_words(*plain.client)), "You have been kicked: Kicked by admin");
    EXPECT_TRUE(gone(plain_session));
    EXPECT_EQ(rows("SELECT disabled FROM users WHERE id = " + target), 0);  // may come back at once
    // The console line carries the default reason in parentheses.
    EXPECT_NE(out.find("[Admin] User " + std::to_string(id(mod)) + " kicked user " + target + " (Kicked by admin)\n"),
              std::string::npos)
        << out;

    Peer other = member("other-admin");
    // A second administrator, made so by role assignment, so that one administrator kicking
    // another can be tried.
    ASSERT_TRUE(server.roles->assign_role(id(other), server::ADMIN_ROLE_ID, 0));
    const std::string other_id = std::to_string(id(other));
    // An administrator may kick another administrator, and the line break in the reason reaches
    // the notice unchanged.
    EXPECT_TRUE(kick(admin, id(other), "line\nbreak").first);
    EXPECT_EQ(first_notice(last_words(*other.client)), "You have been kicked: line\nbreak");
    // The audit details hold the reason as sent, so they are empty for the first kick rather than
    // the default text. target_name is empty in both rows.
    EXPECT_EQ(audit(), "user_kick|user|" + target + "||;user_kick|user|" + other_id + "||line\nbreak");
}

TEST_F(KickMuteHandlers, ATimedMuteIsCappedCutAnnouncedAndLifted) {
    std::string reason;
    for (int i = 0; i < 150; ++i) reason += "\xC3\xA9";  // 300 bytes of two-byte characters
    // 256 is even, so the cut falls between whole two-byte characters: 128 of the 150 are kept.
    const std::string kept = reason.substr(0, 256);
    const std::string target = std::to_string(id(plain));
    const int64_t before = now_ms();
    // Kind 2, with 3000000 seconds asked for, which is more than the cap checked below.
    mute(mod, id(plain), 2, true, 3000000, reason);

    const int64_t expires = rows("SELECT expires_at FROM server_mutes WHERE user_id = " + target);
    // The end time is the handling time plus the 2419200000 ms cap, so it must fall between the
    // clock readings taken before and after the call.
    EXPECT_GE(expires, before + 2419200000LL);
    EXPECT_LE(expires, now_ms() + 2419200000LL);
    EXPECT_EQ(text(*server.db, "SELECT reason FROM server_mutes WHERE user_id = " + target), kept);
    // A kind-2 mute leaves the member voice-muted in the role manager.
    EXPECT_TRUE(server.roles->is_voice_muted(id(plain)));
    // Every peer, the target included, gets one broadcast with the capped end time and the cut
    // reason. Only the target also gets a permissions record.
    for (Peer* p : {&owner, &admin, &mod, &plain}) {
        const auto frames = frames_before_pong(*p->client);
        const auto told = decode_all<UserMuteBroadcast>(frames, MessageType::UserMuteBroadcast);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].user_id, id(plain));
        EXPECT_TRUE(told[0].muted);
        EXPECT_EQ(told[0].muted_by, id(mod));
        EXPECT_EQ(static_cast<int64_t>(told[0].expires_at), expires);
        EXPECT_EQ(told[0].reason, kept);
        EXPECT_EQ(decode_all<MyPermissions>(frames, MessageType::MyPermissions).size(), p == &plain ? 1u : 0u);
    }

    // A lift ignores the duration; its details are the reason alone.
    mute(mod, id(plain), 2, false, 60, "served");
    const auto lifted = decode_all<UserMuteBroadcast>(frames_before_pong(*owner.client), MessageType::UserMuteBroadcast);
    ASSERT_EQ(lifted.size(), 1u);
    EXPECT_FALSE(lifted[0].muted);
    EXPECT_EQ(lifted[0].expires_at, 0u);
    // Lifting the kind-2 mute clears the voice mute.
    EXPECT_FALSE(server.roles->is_voice_muted(id(plain)));

    // Without a duration: "user_mute", the target offline, so no name.
    const uint32_t offline = account("offline");
    // Kind 0 with no duration, by an administrator, on an account with no session.
    mute(admin, offline, 0, true, 0, "");
    // The timed mute is logged as user_timeout with the capped duration in seconds before the
    // reason (2419200000 ms gives "2419200s: "). The lift is logged as user_unmute with its
    // reason, and the untimed mute as user_mute with empty name and details.
    EXPECT_EQ(audit(), "user_timeout|user|" + target + "|plain|2419200s: " + kept + ";user_unmute|user|" + target +
                           "|plain|served;user_mute|user|" + std::to_string(offline) + "||");
}

TEST_F(KickMuteHandlers, DisablingThrowsOutAndEnablingClearsTheFlag) {
    const uint32_t plain_session = plain.session->id, plain_id = id(plain);  // the session goes
    const std::string target = std::to_string(plain_id);
    const uint32_t offline = account("offline");
    testing::internal::CaptureStdout();
    // Disabling an online member sends the notice, drops the session and prints a console line.
    EXPECT_TRUE(disable(mod, id(plain)).first);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(first_notice(last_words(*plain.client)), "Your account has been disabled by an administrator");
    EXPECT_TRUE(gone(plain_session));
    EXPECT_NE(out.find("[Admin] User " + std::to_string(id(mod)) + " disabled user " + target + "\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(disable(mod, offline).first);  // offline: only the flag
    // The online target and the offline account are both flagged.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM users WHERE disabled = 1"), 2);
    EXPECT_TRUE(disable(mod, plain_id, false).first);
    EXPECT_EQ(rows("SELECT disabled FROM users WHERE id = " + target), 0);
    // One account_disable row per disable, the offline one included, then account_enable for the
    // re-enable, all with empty names.
    EXPECT_EQ(audit(), "account_disable|user|" + target + "||;account_disable|user|" + std::to_string(offline) +
                           "||;account_enable|user|" + target + "||");
}

TEST_F(KickMuteHandlers, AMoveRekeysTheMemberSoOnlyTheNewTokenIsRelayed) {
    const uint32_t from = channel("from", ChannelType::Voice);
    const uint32_t to = channel("to", ChannelType::Voice);
    Peer listener = member("listener");
    drain_all();
    // plain joins the source channel and listener joins the target channel, each with its own
    // token.
    const auto old_place = join(plain, from);
    ASSERT_TRUE(old_place.success);
    const auto listen = join(listener, to);
    ASSERT_TRUE(listen.success);
    // Drops the join traffic so that the move's frames are read alone.
    drain_all();

    // The moved member gets a fresh join response with a new token, its session points at the new
    // channel, and the move is audited without name or details.
    EXPECT_EQ(move(mod, id(plain), to), (std::pair<bool, std::string>{true, ""}));
    const auto frames = frames_before_pong(*plain.client);
    const auto placed = decode_all<VoiceJoinResponse>(frames, MessageType::VoiceJoinResponse);
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_TRUE(placed[0].success);
    EXPECT_NE(placed[0].voice_token, old_place.voice_token);
    EXPECT_EQ(plain.session->voice_channel_id, to);
    EXPECT_EQ(audit(), "user_move|user|" + std::to_string(id(plain)) + "||");

    ASSERT_TRUE(server.voice->has_socket());
    RelayClient ear("127.0.0.1", server.voice->port());
    RelayClient mouth("127.0.0.1", server.voice->port());
    // The relay's count of received datagrams, used to tell when the keep-alive has arrived.
    const auto accepted = [&] { return server.voice->stats().recv; };
    uint32_t seen = accepted();
    // The listener's keep-alive with its own token registers the ear's address in the target
    // channel before any audio is sent.
    ear.send(keep_alive(listen.voice_token, to));
    ASSERT_TRUE(wait_until([&] { return accepted() > seen; }));
    // Audio under the old token is not forwarded, so nothing arrives within 300 ms (-1).
    mouth.send(audio(old_place.voice_token, to, 7));
    EXPECT_EQ(ear.next_sequence(300), -1);
    // The same audio under the new token reaches the listener with its sequence 8.
    mouth.send(audio(placed[0].voice_token, to, 8));
    EXPECT_EQ(ear.next_sequence(), 8);
}

}  // namespace
}  // namespace orvane::test
