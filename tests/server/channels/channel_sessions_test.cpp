// The count of joined sessions per channel, which stands for a walk over every
// session when a post's fan-out is charged: after each step of joins, leaves,
// logins, removals from a channel, kicks and dropped connections it equals
// the walk (logged-in, open sessions whose joined set holds the channel).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/protocol/channel_records.h"
#include "common/protocol/moderation_records.h"
#include "server/channels/fanout_budget.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

// No channel has this id. Joining it must change nothing, and its count is expected to stay zero
// at every step.
constexpr uint32_t UNKNOWN = 999;

class ChannelSessions : public LiveServer {
public:  // reached from table rows
    // owner_account runs first. bob1 and bob2 are two sessions of one user, so per-session
    // counting shows up when the user is removed from a channel.
    void SetUp() override {
        LiveServer::SetUp();
        owner_account();
        adm = administrator("adm");
        ann = member("ann");
        bob1 = member("bob");
        bob2 = member("bob");  // a second session of the same user
        room = channel("room");
        spare = channel("spare");
    }

    // This is the reference the counter is compared with: a full pass over sessions, counting the
    // authenticated ones whose joined set holds the channel.
    std::size_t walk(uint32_t channel_id) {
        std::size_t n = 0;
        server.connections->for_each_session([&](const ClientSession& s) {
            if (s.authenticated && s.joined_channels.contains(channel_id)) ++n;
        });
        return n;
    }

    void join(const Peer& p, uint32_t channel_id) {
        call(&OrvaneServer::handle_channel_join, *p.session, ChannelJoin{channel_id});
    }
    void leave(const Peer& p, uint32_t channel_id) {
        call(&OrvaneServer::handle_channel_leave, *p.session, ChannelLeave{channel_id});
    }
    // A real login (password check on the work pool, then the session start).
    Peer logged_in(const std::string& name) {
        Peer p = connect();
        // Uses the password the fixture accepts. settle then lets the pool work and the session
        // start finish before the check.
        login(p.session->id, name, "right");
        settle();
        EXPECT_TRUE(p.session->authenticated) << name;
        return p;
    }
    // Runs passes until the server has reaped the session.
    void until_gone(uint32_t id) {
        // Gives up after 200 passes. The check after the loop then reports the session that is
        // still alive.
        for (int i = 0; i < 200 && server.connections->get_session(id) != nullptr; ++i) server.run_pass();
        EXPECT_EQ(server.connections->get_session(id), nullptr);
    }

    // cy and cy_again stay empty until the steps assign them.
    Peer adm, ann, bob1, bob2, cy, cy_again;
    uint32_t room = 0;
    uint32_t spare = 0;
};

TEST_F(ChannelSessions, CountFollowsEveryChangeOfMembership) {
    make_user("cy");
    make_user("dee");
    // Dee is left awaiting approval, for the step where her login joins nothing.
    exec("UPDATE users SET pending_approval = 1 WHERE username = 'dee'");
    struct Step {
        const char* name;
        std::function<void(ChannelSessions&)> act;
        std::size_t general, room, spare;
    };
    // Counts are cumulative across steps. For example, after "joins" general has adm and ann (2),
    // room has ann, bob1 and bob2 (3), and spare has adm (1). The second leave by bob2 finds
    // nothing to remove: room goes 3 to 2.
    const Step steps[] = {
        {"logged in directly: nothing joined", [](ChannelSessions&) {}, 0, 0, 0},
        {"joins",
         [](ChannelSessions& t) {
             for (Peer* p : {&t.adm, &t.ann}) t.join(*p, GENERAL);
             for (Peer* p : {&t.ann, &t.bob1, &t.bob2}) t.join(*p, t.room);
             t.join(t.adm, t.spare);
         },
         2, 3, 1},
        {"a second join and an unknown channel change nothing",
         [](ChannelSessions& t) {
             t.join(t.ann, t.room);
             t.join(t.ann, UNKNOWN);
         },
         2, 3, 1},
        {"leave, twice", [](ChannelSessions& t) { for (int i = 0; i < 2; ++i) t.leave(t.bob2, t.room); }, 2, 2, 1},
        {"removal from the channel takes the user's first session out",
         [](ChannelSessions& t) {
             // After bob2 left, room holds ann and bob1. Removing bob's user takes bob1 out,
             // leaving 1.
             t.call(&OrvaneServer::handle_channel_remove_user, *t.adm.session,
                    ChannelRemoveUserRequest{t.room, t.bob1.session->user_id});
         },
         2, 1, 1},
        {"a login joins the general channel", [](ChannelSessions& t) { t.cy = t.logged_in("cy"); }, 3, 1, 1},
        {"a member awaiting approval joins nothing", [](ChannelSessions& t) { t.logged_in("dee"); }, 3, 1, 1},
        {"a second login replaces the first session",
         [](ChannelSessions& t) {
             // Cy joining room raises it to 2. Reaping the first session brings it back to 1,
             // while cy_again's login keeps general at 3.
             t.join(t.cy, t.room);
             const uint32_t first = t.cy.session->id;
             t.cy_again = t.logged_in("cy");
             t.until_gone(first);
         },
         3, 1, 1},
        {"a kick leaves every channel",
         [](ChannelSessions& t) {
             const uint32_t id = t.ann.session->id;
             // Ann was in general and room: general drops from 3 to 2 and room from 1 to 0.
             t.call(&OrvaneServer::handle_user_kick, *t.adm.session, UserKickRequest{t.ann.session->user_id, ""});
             t.until_gone(id);
         },
         2, 0, 1},
        {"a closed connection leaves every channel",
         [](ChannelSessions& t) {
             const uint32_t id = t.cy_again.session->id;
             // Cy_again was only in general, which drops to 1, leaving adm.
             t.cy_again.client->close();
             t.until_gone(id);
         },
         1, 0, 1},
        {"a deleted channel stays joined until left",
         [](ChannelSessions& t) {
             // Adm's join of spare outlives the channel row, so spare still counts 1.
             t.call(&OrvaneServer::handle_channel_delete, *t.adm.session, ChannelDeleteRequest{t.spare});
             ASSERT_FALSE(t.server.channels->channel_exists(t.spare));
         },
         1, 0, 1},
        {"and leaves as any other", [](ChannelSessions& t) { t.leave(t.adm, t.spare); }, 1, 0, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act(*this);
        // Every step checks each channel three ways: the counter against the walk, the counter
        // against the expected number, and channel_audience against that same number.
        const struct {
            uint32_t id;
            std::size_t expected;
        } channels[] = {{GENERAL, step.general}, {room, step.room}, {spare, step.spare}, {UNKNOWN, 0}};
        for (const auto& c : channels) {
            SCOPED_TRACE("channel " + std::to_string(c.id));
            EXPECT_EQ(server.channels->joined_sessions(c.id), walk(c.id));
            EXPECT_EQ(server.channels->joined_sessions(c.id), c.expected);
            EXPECT_EQ(channels::channel_audience(server, c.id), c.expected);
        }
    }
}

}  // namespace
}  // namespace orvane::server::test
