// Member gating on a live server: slow mode by rights during lockdown, the
// gate state each member is sent, and the lockdown's announcement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/clock.h"
#include "common/protocol/member_admin_records.h"
#include "server/admin/member_gate.h"
#include "server/auth/permissions.h"
#include "server/auth/role_manager.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

// One hour in milliseconds, matching now_ms and created_at.
constexpr int64_t HOUR = 3600000;

// Every test starts in lockdown with a 30-second slow-mode floor and a 24-hour hold on new
// members. Tests change server.config fields directly.
class MemberGateServer : public LiveServer {
protected:
    void SetUp() override {
        LiveServer::SetUp();
        server.config.lockdown = true;
        server.config.lockdown_slowmode_sec = 30;
        server.config.lockdown_new_member_hours = 24;
    }
};

// The channel's own slow mode is 10 seconds. A plain member waits the larger of that and the
// lockdown floor: 30 gives 30, while 0 or 5 give 10. A KICK_USERS moderator skips the floor but
// still waits the channel's 10. BYPASS_SLOWMODE and administrators wait 0.
TEST_F(MemberGateServer, SlowModeDuringLockdownFollowsRights) {
    const uint32_t slow = channel("slow");
    ASSERT_TRUE(server.channels->set_slow_mode_sec(slow, 10));
    Peer admin = member("admin");
    ASSERT_TRUE(server.roles->assign_role(admin.session->user_id, ADMIN_ROLE_ID, 0));
    Peer kicker = moderator("kicker", KICK_USERS);
    Peer bypass = moderator("bypass", BYPASS_SLOWMODE);
    Peer plain = member("plain");

    struct Case {
        const char* name;
        Peer* who;
        uint32_t floor;
        uint32_t expected;
    };
    const std::vector<Case> cases = {
        {"a kicker waits the channel's own", &kicker, 30, 10},
        {"a bypasser never waits", &bypass, 30, 0},
        {"an administrator never waits", &admin, 30, 0},
        {"a plain member waits the floor", &plain, 30, 30},
        {"a floor of 0 leaves the channel's", &plain, 0, 10},
        {"a floor below the channel's", &plain, 5, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.config.lockdown_slowmode_sec = c.floor;
        EXPECT_EQ(admin::slow_mode_sec_for(server, c.who->session->user_id, slow), c.expected);
    }
    // Outside lockdown the floor is ignored, and a channel id that does not exist gives no wait at
    // all.
    server.config.lockdown = false;
    EXPECT_EQ(admin::slow_mode_sec_for(server, plain.session->user_id, slow), 10u);
    EXPECT_EQ(admin::slow_mode_sec_for(server, plain.session->user_id, 9999), 0u);  // no such channel

    // Bypassing slow mode exempts from none of the posting holds.
    server.config.lockdown = true;
    // A new account with only BYPASS_SLOWMODE is still held by the 24-hour new-member hold, while
    // a KICK_USERS moderator created at the same moment may post.
    bypass.session->created_at = now_ms();
    EXPECT_FALSE(admin::check_posting(server, *bypass.session));
    kicker.session->created_at = now_ms();
    EXPECT_TRUE(admin::check_posting(server, *kicker.session));
}

TEST_F(MemberGateServer, EachMemberIsSentItsOwnState) {
    // Rules version 2 is in force, so only members who accepted version 2 or later count as
    // accepted.
    server.server_rules.load("Be kind.", 2);
    Peer mod = moderator("mod", MODERATE_MESSAGES);
    mod.session->created_at = now_ms();  // new, yet exempt
    Peer old = member("old");
    old.session->created_at = now_ms() - 48 * HOUR;  // the hold lies in the past
    old.session->rules_accepted_version = 2;
    Peer lapsed = member("lapsed");  // as old, but accepted an earlier version
    lapsed.session->created_at = now_ms() - 48 * HOUR;
    lapsed.session->rules_accepted_version = 1;
    Peer fresh = member("fresh");
    // fresh was created an hour ago, so its hold ends at created + 24 h, the can_post_at expected
    // below.
    const int64_t created = now_ms() - HOUR;
    fresh.session->created_at = created;
    Peer visitor = connect();  // not logged in: sent nothing

    struct Expected {
        Peer* who;
        int64_t can_post_at;
        bool accepted;
    };
    // The exempt moderator reads as accepted with no hold even though it never accepted the rules.
    // lapsed is past its hold but accepted only version 1.
    const std::vector<Expected> expected = {
        {&mod, 0, true},
        {&old, 0, true},
        {&lapsed, 0, false},
        {&fresh, created + 24 * HOUR, false},
    };
    // Broadcast only after every session's fields are set, since the states are computed from
    // them.
    admin::broadcast_member_gate_state(server);
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.who->session->username);
        const std::vector<Frame> got = frames_before_pong(*e.who->client);
        ASSERT_EQ(types_of(got), std::vector<uint16_t>{static_cast<uint16_t>(MessageType::MemberGateState)});
        const MemberGateState s = decode<MemberGateState>(got[0]);
        EXPECT_TRUE(s.lockdown);
        // The state always carries the lockdown floor, even for members whose own wait is lower.
        EXPECT_EQ(s.slow_mode_sec, 30u);  // the floor, exempt or not
        EXPECT_EQ(s.can_post_at, e.can_post_at);
        EXPECT_EQ(s.rules_text, "Be kind.");
        EXPECT_EQ(s.rules_version, 2u);
        EXPECT_EQ(s.rules_accepted, e.accepted);
    }
    EXPECT_FALSE(visitor.client->await_frame(100));  // passes ran: anything sent has arrived
}

// A lockdown change sends each logged-in member a fresh gate state and then the notice text, and
// prints one line to stdout.
TEST_F(MemberGateServer, LockdownChangeSendsStatesThenOneNotice) {
    Peer mod = moderator("mod", KICK_USERS);
    Peer plain = member("plain");
    plain.session->created_at = now_ms();
    Peer visitor = connect();

    const std::vector<uint16_t> order = {static_cast<uint16_t>(MessageType::MemberGateState),
                                         static_cast<uint16_t>(MessageType::ServerNotice)};
    struct Turn {
        bool lockdown;
        std::string notice;
        std::string line;
    };
    // On then off, so the second turn reads only the frames from the second call. The notice's 30
    // seconds matches the fixture's floor.
    const std::vector<Turn> turns = {
        {true,
         "This server is now in lockdown: slow mode is 30 seconds, and new accounts cannot register or post.",
         "[Server] Lockdown ON\n"},
        {false, "The lockdown has ended.", "[Server] Lockdown OFF\n"},
    };
    for (const Turn& t : turns) {
        SCOPED_TRACE(t.line);
        server.config.lockdown = t.lockdown;
        // Capture wraps only the one call, so the captured text must equal that call's console
        // line exactly.
        testing::internal::CaptureStdout();
        admin::on_lockdown_changed(server);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), t.line);
        // Moderator and plain member get the same two frames in the same order; being new does not
        // keep plain from being told.
        for (Peer* p : {&mod, &plain}) {
            const std::vector<Frame> got = frames_before_pong(*p->client);
            ASSERT_EQ(types_of(got), order);
            EXPECT_EQ(decode<MemberGateState>(got[0]).lockdown, t.lockdown);
            EXPECT_EQ(decode<ServerNotice>(got[1]).text, t.notice);
        }
        EXPECT_FALSE(visitor.client->await_frame(100));  // passes ran: anything sent has arrived
    }
}

}  // namespace
}  // namespace orvane::server::test
