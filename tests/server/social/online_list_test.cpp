// The online list: one entry per session, presence and status updates, the
// two forms by profile visibility, the disconnect's list, the reset at login,
// and the pacing of lists in a burst.
#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/protocol/presence_records.h"
#include "server/auth/permissions.h"
#include "server/auth/role_manager.h"
#include "server/net/connection_manager.h"
#include "server/core/drop_session.h"
#include "server/core/rate_limiter.h"
#include "server/social/friend_manager.h"
#include "server/social/online_list.h"
#include "tests/support/live_server.h"
#include "tests/support/statement_trace.h"

namespace orvane::server::test {
namespace {

using orvane::test::await;
using orvane::test::decode_all;
using orvane::test::Frame;
using orvane::test::TestClient;

class OnlineList : public orvane::test::LiveServer {
public:
    void SetUp() override {
        LiveServer::SetUp();
        alice = member("alice");
        alice2 = member("alice");  // a second device of the same member
        bob = member("bob");
        ASSERT_TRUE(alice.session && alice2.session && bob.session);
    }

    // The first list the peer receives that `done` accepts; lists are paced,
    // so the one showing a change may follow an earlier one.
    UserListResponse list_where(Peer& p, const std::function<bool(const UserListResponse&)>& done) {
        for (int i = 0; i < 50; ++i) {
            auto list = await<UserListResponse>(*p.client, MessageType::UserListResponse, 5000);
            if (!list) break;
            if (done(*list)) return *list;
        }
        ADD_FAILURE() << "no list as expected";
        return {};
    }
    void set_status(Peer& p, uint8_t presence, const std::string& text) {
        call(&OrvaneServer::handle_user_status_update, *p.session, UserStatusUpdate{presence, text});
    }
    static const UserInfo* entry(const UserListResponse& list, const std::string& name) {
        for (const UserInfo& u : list.users)
            if (u.username == name) return &u;
        return nullptr;
    }
    static bool shows(const UserListResponse& list, const std::string& name, uint8_t presence) {
        const UserInfo* u = entry(list, name);
        return u && u->presence == presence;
    }
    std::string stored_status(const std::string& name) {
        return orvane::test::text(*server.db, "SELECT status_text FROM users WHERE username = '" + name + "'");
    }
    // Stored presence changes while `work` runs.
    int presence_writes(const std::function<void()>& work) {
        const orvane::test::StatementTrace trace = orvane::test::trace_statements(*server.db, work);
        return static_cast<int>(std::count_if(trace.texts.begin(), trace.texts.end(), [](const std::string& sql) {
            return sql.find("SET presence = ?") != std::string::npos;
        }));
    }
    // Passes until no choice is held and no list is marked.
    void settle_list() {
        social::OnlineListPacer& pacer = server.friends->online_list_pacer;
        for (int i = 0; i < 400 && (pacer.marked() || !pacer.held().empty()); ++i) server.run_pass();
    }
    // Takes @everyone's VIEW_PROFILES away; administrators keep it.
    void hide_profiles_from_members() {
        const auto mask = static_cast<uint64_t>(orvane::test::scalar(*server.db, "SELECT permissions FROM roles WHERE id = 1"));
        ASSERT_TRUE(server.roles->update_role(EVERYONE_ROLE_ID, "@everyone", mask & ~VIEW_PROFILES, "#FFFFFF"));
    }

    Peer alice, alice2, bob;
};

TEST_F(OnlineList, EverySessionIsAnEntryWithItsMembersProfile) {
    exec("UPDATE users SET avatar_data = X'01', bio = 'hello' WHERE username = 'alice'");
    exec("UPDATE users SET avatar_data = X'' WHERE username = 'bob'");
    Peer carol = member("carol");  // avatar_data NULL
    set_status(bob, 0, "here");

    const UserListResponse list = list_where(carol, [](const UserListResponse& l) { return l.users.size() == 4; });
    ASSERT_EQ(list.users.size(), 4u);
    std::vector<std::string> names;
    for (const UserInfo& u : list.users) names.push_back(u.username);
    EXPECT_EQ(names, (std::vector<std::string>{"alice", "alice", "bob", "carol"}));  // table order, not merged
    for (int i : {0, 1}) {
        EXPECT_TRUE(list.users[i].has_avatar);
        EXPECT_EQ(list.users[i].bio, "hello");
    }
    EXPECT_EQ(list.users[0].user_id, list.users[1].user_id);
    EXPECT_FALSE(list.users[2].has_avatar);  // an empty blob is no avatar
    EXPECT_EQ(list.users[2].status_text, "here");
    EXPECT_FALSE(list.users[3].has_avatar);
}

TEST_F(OnlineList, PresenceIsStoredAsSentAndOnlyInvisibleListsOffline) {
    const struct {
        uint8_t presence;
        bool online;
    } cases[] = {{3, false}, {7, true}, {255, true}, {0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.presence));
        set_status(bob, c.presence, "");
        EXPECT_EQ(orvane::test::scalar(*server.db, "SELECT presence FROM users WHERE username = 'bob'"), c.presence);
        const uint8_t p = c.presence;
        const UserListResponse list = list_where(alice, [p](const UserListResponse& l) { return shows(l, "bob", p); });
        ASSERT_TRUE(entry(list, "bob"));
        EXPECT_EQ(entry(list, "bob")->online, c.online);  // still listed when invisible
    }
}

TEST_F(OnlineList, StatusTextIsCutAt128BytesOnACharacterBoundary) {
    const struct {
        std::string sent;
        std::string kept;
    } cases[] = {
        {std::string(200, 's'), std::string(128, 's')},
        {std::string(128, 'w'), std::string(128, 'w')},
        {std::string(127, 'e') + "\xC3\xA9", std::string(127, 'e')},  // a two-byte character across the limit
    };
    uint8_t presence = 10;
    for (const auto& c : cases) {
        set_status(bob, ++presence, c.sent);
        EXPECT_EQ(orvane::test::text(*server.db, "SELECT status_text FROM users WHERE username = 'bob'"), c.kept);
        const uint8_t p = presence;
        const UserListResponse list = list_where(alice, [p](const UserListResponse& l) { return shows(l, "bob", p); });
        ASSERT_TRUE(entry(list, "bob"));
        EXPECT_EQ(entry(list, "bob")->status_text, c.kept);
    }
}

TEST_F(OnlineList, BioAndStatusOnlyReachReceiversWhoMayViewProfiles) {
    hide_profiles_from_members();
    ASSERT_TRUE(server.roles->assign_role(alice.session->user_id, ADMIN_ROLE_ID, 0));
    exec("UPDATE users SET avatar_data = X'0102', bio = 'about me'");
    set_status(alice, 0, "alice's words");
    set_status(bob, 5, "bob's words");

    auto settled = [](const UserListResponse& l) { return shows(l, "bob", 5); };
    const UserListResponse full = list_where(alice, settled);
    const UserListResponse plain = list_where(bob, settled);
    ASSERT_EQ(full.users.size(), 3u);
    ASSERT_EQ(plain.users.size(), 3u);
    EXPECT_EQ(entry(full, "bob")->status_text, "bob's words");
    EXPECT_EQ(entry(full, "alice")->bio, "about me");
    for (const UserInfo& u : plain.users) {  // bob's own entry included
        EXPECT_EQ(u.bio, "");
        EXPECT_EQ(u.status_text, "");
        EXPECT_TRUE(u.has_avatar);
    }
    EXPECT_EQ(entry(plain, "bob")->presence, 5);

    // The requested list follows the same rule for its requester.
    server.handle_user_list_request(*bob.session);
    const UserListResponse asked = list_where(bob, [](const UserListResponse&) { return true; });
    ASSERT_EQ(asked.users.size(), 3u);
    EXPECT_EQ(entry(asked, "bob")->status_text, "");
    EXPECT_EQ(entry(asked, "bob")->presence, 5);
    EXPECT_TRUE(entry(asked, "alice")->has_avatar);
    server.handle_user_list_request(*alice.session);
    const UserListResponse asked_full = list_where(alice, [](const UserListResponse& l) {
        return shows(l, "bob", 5) && entry(l, "bob")->status_text == "bob's words";
    });
    EXPECT_EQ(asked_full.users.size(), 3u);
}

TEST_F(OnlineList, ADisconnectListsTheOtherSessionsAndSkipsTheClosingOne) {
    TestClient& closing = *alice2.client;
    drop_session(server, *alice2.session, "");
    const UserListResponse list =
        list_where(bob, [](const UserListResponse& l) { return l.users.size() == 2; });
    ASSERT_EQ(list.users.size(), 2u);
    EXPECT_NE(entry(list, "alice"), nullptr);  // still there through the other device
    EXPECT_NE(entry(list, "bob"), nullptr);
    list_where(alice, [](const UserListResponse& l) { return l.users.size() == 2; });

    std::vector<Frame> last_frames;
    while (auto f = closing.await_frame(1000)) last_frames.push_back(*f);
    EXPECT_TRUE(decode_all<UserListResponse>(last_frames, MessageType::UserListResponse).empty());
}

// The poll tears a dead session down first and removes it from the table only
// after its loop; a list that leaves in between, on another session's request
// or change, must still pass over it.
TEST_F(OnlineList, ADepartingSessionStaysOutOfListsUntilItIsRemoved) {
    const uint32_t departing = alice2.session->id;
    server.handle_disconnect(*alice2.session);
    for (int i = 0; i < 400 && server.friends->online_list_pacer.marked(); ++i) server.run_pass();
    frames_before_pong(*bob.client);

    auto alice_once = [](const UserListResponse& l) {
        return std::count_if(l.users.begin(), l.users.end(), [](const UserInfo& u) { return u.username == "alice"; });
    };
    set_status(bob, 9, "");
    EXPECT_EQ(alice_once(list_where(bob, [](const UserListResponse& l) { return shows(l, "bob", 9); })), 1);
    server.handle_user_list_request(*bob.session);
    EXPECT_EQ(alice_once(list_where(bob, [](const UserListResponse&) { return true; })), 1);
    server.connections->remove_session(departing);
}

TEST_F(OnlineList, NothingIsSentWhenNoReceiverIsLeft) {
    drop_session(server, *alice.session, "");
    drop_session(server, *alice2.session, "");
    for (int i = 0; i < 400 && server.friends->online_list_pacer.marked(); ++i) server.run_pass();
    frames_before_pong(*bob.client);  // the lists of those departures

    server.broadcast_online_users(bob.session);  // the last one leaving
    for (int i = 0; i < 400 && server.friends->online_list_pacer.marked(); ++i) server.run_pass();
    EXPECT_FALSE(server.friends->online_list_pacer.marked());
    EXPECT_TRUE(decode_all<UserListResponse>(frames_before_pong(*bob.client), MessageType::UserListResponse).empty());
}

TEST_F(OnlineList, ABurstOfChangesEndsWithTheLatestList) {
    server.rate_limiter->set_config(Rate::Status, {1000, 1000});  // the pacer alone, not the member's bucket
    for (int i = 1; i <= 20; ++i) set_status(bob, 40, "step " + std::to_string(i));
    auto last = [](const UserListResponse& l) {
        const UserInfo* u = entry(l, "bob");
        return u && u->status_text == "step 20";
    };
    list_where(alice, last);
    list_where(alice2, last);
    list_where(bob, last);
}

// Past his "status" bucket a member's choices wait in memory: a flood writes
// no row per frame, every list framed meanwhile shows the latest choice, and
// that one is stored once, when the bucket lets him pass.
TEST_F(OnlineList, AFloodPastTheBucketStoresAndShowsTheLastChoiceOnce) {
    server.rate_limiter->set_config(Rate::Status, {1e-6, 1});
    set_status(bob, 0, "first");  // the one token: stored at once
    EXPECT_EQ(stored_status("bob"), "first");
    settle_list();
    const int flood = presence_writes([&] {
        for (int i = 1; i <= 200; ++i) set_status(bob, i % 2 == 0 ? 3 : 2, "busy " + std::to_string(i));
    });
    EXPECT_EQ(flood, 0);
    EXPECT_EQ(stored_status("bob"), "first");
    EXPECT_FALSE(server.friends->online_list_pacer.marked());

    // A list framed before the choice is stored shows it all the same.
    frames_before_pong(*alice.client);  // the lists before the flood
    server.handle_user_list_request(*alice.session);
    const UserListResponse asked = list_where(alice, [](const UserListResponse&) { return true; });
    ASSERT_TRUE(entry(asked, "bob"));
    EXPECT_EQ(entry(asked, "bob")->status_text, "busy 200");
    EXPECT_FALSE(entry(asked, "bob")->online);

    server.rate_limiter->set_config(Rate::Status, {1000, 1000});  // the bucket refills
    EXPECT_EQ(presence_writes([&] { settle_list(); }), 1);
    EXPECT_EQ(stored_status("bob"), "busy 200");
    EXPECT_EQ(orvane::test::scalar(*server.db, "SELECT presence FROM users WHERE username = 'bob'"), 3);
    const UserListResponse list =
        list_where(alice2, [](const UserListResponse& l) { return shows(l, "bob", 3); });
    EXPECT_EQ(entry(list, "bob")->status_text, "busy 200");
}

// With no list due, a held choice leaves as soon as the bucket allows.
TEST_F(OnlineList, AHeldChoiceLeavesWhenTheBucketAllows) {
    server.rate_limiter->set_config(Rate::Status, {1e-6, 1});
    set_status(bob, 0, "first");  // the one token
    for (int i = 0; i < 400 && server.friends->online_list_pacer.marked(); ++i) server.run_pass();
    set_status(bob, 3, "later");
    ASSERT_EQ(server.friends->online_list_pacer.held().size(), 1u);
    EXPECT_NE(server.friends->online_list_pacer.held_choice(bob.session->user_id), nullptr);
    EXPECT_FALSE(server.friends->online_list_pacer.marked());
    server.rate_limiter->set_config(Rate::Status, {1000, 1000});  // the bucket refills
    list_where(alice, [](const UserListResponse& l) { return shows(l, "bob", 3); });
    EXPECT_TRUE(server.friends->online_list_pacer.held().empty());
}

// A held choice is not lost when no token comes: the end of any session of
// its member, or of the server, stores the member's latest one.
TEST_F(OnlineList, AHeldChoiceIsStoredWhenASessionOrTheServerEnds) {
    server.rate_limiter->set_config(Rate::Status, {1e-6, 1});
    const struct {
        const char* ending;
        const char* member;
        std::vector<Peer*> senders;  // the last one sends the latest choice
        std::function<void()> end;
    } cases[] = {
        {"the sending session leaves", "alice", {&alice, &alice2},
         [&] { drop_session(server, *alice2.session, ""); }},
        {"the member's other session leaves", "alice", {&alice}, [&] { drop_session(server, *alice.session, ""); }},
        {"the server stops", "bob", {&bob}, [&] { server.shutdown(); }},
    };
    const std::string db_path = server.config.db_path;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ending);
        set_status(*c.senders.front(), 0, "stored");  // stored, or held when the token is gone
        int n = 0;
        for (Peer* p : c.senders) set_status(*p, 2, std::string(c.ending) + " " + std::to_string(++n));
        const std::string latest = std::string(c.ending) + " " + std::to_string(n);
        EXPECT_NE(stored_status(c.member), latest);
        c.end();
        Database reopened;  // the server's own connection is gone after a shutdown
        ASSERT_TRUE(reopened.open(db_path));
        EXPECT_EQ(orvane::test::text(reopened, std::string("SELECT status_text FROM users WHERE username = '") +
                                                   c.member + "'"),
                  latest);
    }
}

TEST_F(OnlineList, LoginResetsPresenceAndStatus) {
    const uint32_t dave = make_user("dave");
    exec("UPDATE users SET presence = 3, status_text = 'gone' WHERE id = " + std::to_string(dave));
    TestClient client;
    const uint32_t id = connect(client);
    login(id, "dave", "right");
    settle();
    const UserListResponse list =
        list_where(bob, [](const UserListResponse& l) { return entry(l, "dave") != nullptr; });
    EXPECT_EQ(entry(list, "dave")->presence, 0);
    EXPECT_TRUE(entry(list, "dave")->online);
    EXPECT_EQ(entry(list, "dave")->status_text, "");
    EXPECT_EQ(orvane::test::text(*server.db, "SELECT status_text FROM users WHERE id = " + std::to_string(dave)), "");
}

// A login starts from a cleared presence even when the member's earlier
// session, replaced by it, still holds a choice past its bucket.
TEST_F(OnlineList, LoginResetsAHeldChoiceToo) {
    server.rate_limiter->set_config(Rate::Status, {1e-6, 1});
    make_user("dave");
    TestClient first, second;
    const uint32_t earlier = connect(first);
    login(earlier, "dave", "right");
    settle();
    for (const char* text : {"stored", "held"})
        call(&OrvaneServer::handle_user_status_update, session(earlier), UserStatusUpdate{3, text});
    ASSERT_EQ(server.friends->online_list_pacer.held().size(), 1u);
    login(connect(second), "dave", "right");
    settle();
    EXPECT_EQ(stored_status("dave"), "");
    EXPECT_EQ(orvane::test::scalar(*server.db, "SELECT presence FROM users WHERE username = 'dave'"), 0);
    const UserListResponse list = list_where(bob, [](const UserListResponse& l) {
        const UserInfo* u = entry(l, "dave");
        return u && u->presence == 0;
    });
    EXPECT_EQ(entry(list, "dave")->status_text, "");
}

TEST_F(OnlineList, ANewSessionGetsTheListInItsInitialStateOnce) {
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "after a quiet gap" : "inside the gap");
        const std::string name = quiet ? "erin" : "dave";
        make_user(name);
        set_status(bob, 0, "");  // a list has just gone out: the login falls inside the gap
        if (quiet) {
            for (int i = 0; i < 400 && server.friends->online_list_pacer.marked(); ++i) server.run_pass();
            std::this_thread::sleep_for(std::chrono::milliseconds(social::OnlineListPacer::MIN_GAP_MS + 20));
        }
        TestClient client;
        const uint32_t id = connect(client);
        login(id, name, "right");
        settle();
        const std::vector<Frame> start = orvane::test::frames_until(client, MessageType::MyPermissions);
        const auto lists = decode_all<UserListResponse>(start, MessageType::UserListResponse);
        ASSERT_EQ(lists.size(), 1u);
        EXPECT_NE(entry(lists[0], name), nullptr);
        list_where(alice, [&name](const UserListResponse& l) { return entry(l, name) != nullptr; });

        for (int i = 0; i < 400 && server.friends->online_list_pacer.marked(); ++i) server.run_pass();
        EXPECT_TRUE(decode_all<UserListResponse>(frames_before_pong(client), MessageType::UserListResponse).empty());
    }
}

// When lists may leave, on explicit times.
TEST(OnlineListPacer, SendsAtOnceThenAtMostOncePerGap) {
    social::OnlineListPacer pacer;
    constexpr int64_t gap = social::OnlineListPacer::MIN_GAP_MS;
    EXPECT_FALSE(pacer.due(0));  // nothing marked
    EXPECT_EQ(pacer.wait_ms(0, 50), 50);
    pacer.mark(0);
    EXPECT_TRUE(pacer.due(0));  // the first change goes at once
    pacer.sent(1000);
    pacer.mark(7);
    pacer.mark(9);
    EXPECT_FALSE(pacer.due(1000 + gap - 1));
    EXPECT_EQ(pacer.wait_ms(1000 + 150, 50), 50);
    EXPECT_EQ(pacer.wait_ms(1000 + 180, 50), gap - 180);
    EXPECT_EQ(pacer.leaving(), (std::vector<uint32_t>{7, 9}));
    EXPECT_TRUE(pacer.due(1000 + gap));  // the trailing list
    EXPECT_EQ(pacer.wait_ms(1000 + gap + 30, 50), 0);
    pacer.sent(1000 + gap + 30);
    EXPECT_TRUE(pacer.leaving().empty());
    EXPECT_FALSE(pacer.due(5000));  // nothing new: nothing to send
    pacer.mark(0);
    EXPECT_TRUE(pacer.due(5000));  // a quiet gap: at once again
}

TEST(OnlineListPacer, ASessionHoldsTheLatestListOnlyUntilTheNextChange) {
    social::OnlineListPacer pacer;
    pacer.mark(0);
    pacer.sent(0);
    pacer.mark(0);  // a login inside the gap: its session is sent the list alone
    pacer.got_latest(4);
    EXPECT_EQ(pacer.current(), (std::vector<uint32_t>{4}));
    pacer.mark(0);  // a second login: the first one's list is stale now
    pacer.got_latest(5);
    EXPECT_EQ(pacer.current(), (std::vector<uint32_t>{5}));
    pacer.sent(social::OnlineListPacer::MIN_GAP_MS);
    EXPECT_TRUE(pacer.current().empty());
}

// A held choice: the latest per member, stored once its member may pass, and
// the list marked for it only when no list has shown it yet.
TEST(OnlineListPacer, ReleasesTheLatestHeldChoiceAndMarksOnlyAnUnshownOne) {
    for (const bool shown : {false, true}) {
        SCOPED_TRACE(shown ? "a list showed it" : "no list showed it");
        social::OnlineListPacer pacer;
        pacer.hold(7, 1, "one");
        pacer.hold(8, 2, "other");
        pacer.hold(7, 3, "two");
        ASSERT_EQ(pacer.held().size(), 2u);
        EXPECT_EQ(pacer.held_choice(7)->status_text, "two");
        if (shown) pacer.sent(0);
        std::vector<std::string> stored;
        auto store = [&stored](const social::OnlineListPacer::HeldStatus& h) { stored.push_back(h.status_text); };
        EXPECT_FALSE(pacer.release_held([](uint32_t) { return false; }, store));
        EXPECT_TRUE(pacer.release_held([](uint32_t user) { return user == 7; }, store));
        EXPECT_EQ(stored, std::vector<std::string>{"two"});
        EXPECT_EQ(pacer.held_choice(7), nullptr);
        EXPECT_NE(pacer.held_choice(8), nullptr);
        EXPECT_EQ(pacer.marked(), !shown);
    }
}

}  // namespace
}  // namespace orvane::server::test
