// Server rules and the lockdown against the real binary over TLS: rules hold
// a plain member's posts until accepted while the owner posts, their versions,
// limits and removal, the stored rows after a restart, and a stored lockdown
// holding a new account back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/protocol/channel_records.h"
#include "common/protocol/member_admin_records.h"
#include "common/protocol/records.h"
#include "server/db/database.h"
#include "tests/support/client_records.h"
#include "tests/support/e2e_member.h"
#include "tests/support/e2e_server.h"
#include "tests/support/server_process.h"
#include "tests/support/test_database.h"

namespace orvane::test {
namespace {

// The exact notice the server sends when a member who has not accepted the current rules tries to
// post; the refusal check compares whole strings, so any change to the wording must be made here
// too.
const std::string RULES_NOTICE = "Accept the server rules before you post (the Rules button above the channel list).";

// Every post in these tests goes to the GENERAL channel, which SetUp has both members join, so a
// post from either one reaches the other.
TextMessageSend post_text(const std::string& content) {
    TextMessageSend m;
    m.channel_id = GENERAL;
    m.content = content;
    return m;
}

// What one drain brought a member.
struct Seen {
    // One entry for each gate state found in the drained frames, in the order they arrived.
    std::vector<MemberGateState> states;
    std::vector<std::string> notices;
    // Counts text broadcasts only, not their content, so a count of 1 means exactly one post
    // arrived.
    size_t posts = 0;
};

// Runs the real server binary over TLS with two accounts: an owner and a plain member who has no
// extra rights.
class RulesE2E : public E2eServer {
protected:
    void SetUp() override {
        E2eServer::SetUp();
        for (E2eMember* m : {&owner, &plain}) {  // the owner first: the first account owns the server
            enter(*m);
            join(*m);
        }
    }

    Seen seen(E2eMember& m) { return seen_in(drain(m)); }
    // Frames of any other type are ignored, so a Seen describes only gate states, notices and
    // posts.
    static Seen seen_in(const std::vector<Frame>& frames) {
        Seen s;
        s.states = decode_all<MemberGateState>(frames, MessageType::MemberGateState);
        for (const ServerNotice& n : decode_all<ServerNotice>(frames, MessageType::ServerNotice))
            s.notices.push_back(n.text);
        s.posts = decode_all<TextMessageBroadcast>(frames, MessageType::TextMessageBroadcast).size();
        return s;
    }
    void set(E2eMember& m, const std::string& text, bool reaccept) {
        ASSERT_TRUE(send_record(m.client, MessageType::ServerRulesSet, ServerRulesSet{text, reaccept}));
    }
    void accept(E2eMember& m, uint32_t version) {
        ASSERT_TRUE(send_record(m.client, MessageType::ServerRulesAccept, ServerRulesAccept{version}));
    }
    void post(E2eMember& m, const std::string& content) {
        ASSERT_TRUE(send_record(m.client, MessageType::TextMessageSend, post_text(content)));
    }
    // The one state `m` was sent since the last drain.
    MemberGateState state_of(E2eMember& m) {
        const Seen s = seen(m);
        // This uses EXPECT rather than ASSERT so the test goes on; when no state arrived, a
        // default state is returned, and the caller's field checks then fail as well.
        EXPECT_EQ(s.states.size(), 1u) << m.name;
        return s.states.empty() ? MemberGateState{} : s.states[0];
    }

    E2eMember owner{"owner"};
    E2eMember plain{"plain"};
};

TEST_F(RulesE2E, RulesHoldPostsUntilAcceptedAndSurviveARestart) {
    // Without MANAGE_SERVER the request never reaches its handler.
    set(plain, "Mine now.", false);
    // A refused request sends nothing back to plain, not even a state.
    EXPECT_TRUE(seen(plain).states.empty());

    set(owner, "Be kind.", false);
    // Setting rules pushes a gate state to every member, not just the caller, and the first rules
    // get version 1.
    MemberGateState s = state_of(plain);
    EXPECT_EQ(s.rules_text, "Be kind.");
    EXPECT_EQ(s.rules_version, 1u);
    EXPECT_FALSE(s.rules_accepted);
    // The owner's state reads as accepted, although the owner never sent an accept.
    EXPECT_TRUE(state_of(owner).rules_accepted);

    post(plain, "hello");
    Seen refused = seen(plain);
    // A held post gives exactly one notice to its sender and reaches no one, while the owner's
    // post is broadcast to both members, the sender included.
    EXPECT_EQ(refused.notices, std::vector<std::string>{RULES_NOTICE});
    EXPECT_EQ(refused.posts, 0u);
    post(owner, "welcome");
    EXPECT_EQ(seen(owner).posts, 1u);
    EXPECT_EQ(seen(plain).posts, 1u);

    set(owner, "Be kind.", true);
    // Passing reaccept as true raises the version from 1 to 2; the owner's copy of that state is
    // drained so the next seen(owner) shows only new frames.
    EXPECT_EQ(state_of(plain).rules_version, 2u);
    drain(owner);
    accept(plain, 1);  // stale: only the state back
    s = state_of(plain);
    EXPECT_FALSE(s.rules_accepted);
    EXPECT_EQ(s.rules_version, 2u);
    accept(plain, 2);
    EXPECT_TRUE(state_of(plain).rules_accepted);
    post(plain, "thanks");
    EXPECT_EQ(seen(plain).posts, 1u);
    drain(owner);

    // The limit counts bytes after trimming.
    set(owner, std::string(8001, 'x'), false);
    const Seen too_long = seen(owner);
    EXPECT_EQ(too_long.notices, std::vector<std::string>{"The rules are too long (at most 8000 characters)."});
    EXPECT_TRUE(too_long.states.empty());
    const std::string longest(8000, 'y');
    set(owner, "\n" + longest + " ", false);
    s = state_of(owner);
    EXPECT_EQ(s.rules_text, longest);
    EXPECT_EQ(s.rules_version, 2u);
    EXPECT_TRUE(state_of(plain).rules_accepted);  // an edit asks nobody again

    set(owner, " \r\n\t\n", true);  // removal keeps the version
    // Rules made only of whitespace trim to empty, and that counts as removing them.
    s = state_of(plain);
    EXPECT_EQ(s.rules_text, "");
    EXPECT_EQ(s.rules_version, 2u);
    drain(owner);

    set(owner, "Final.", true);
    drain(owner);
    // Re-acceptance after a removal goes on from the kept version, 2 to 3.
    EXPECT_EQ(state_of(plain).rules_version, 3u);
    accept(plain, 3);
    EXPECT_TRUE(state_of(plain).rules_accepted);
    // The server must exit with code 0 before its console output and database file are read.
    ASSERT_EQ(server.stop(), 0);
    EXPECT_NE(server.stdout_text().find("[Server] Rules removed by owner (version 2)\n"), std::string::npos);

    {
        // Opens the database file that the stopped server left in its folder.
        Database db;
        ASSERT_TRUE(open_and_init(db, server.dir().file("orvane.db")));
        EXPECT_EQ(text(db, "SELECT value FROM server_settings WHERE key = 'server_rules'"), "Final.");
        EXPECT_EQ(text(db, "SELECT value FROM server_settings WHERE key = 'rules_version'"), "3");
        EXPECT_EQ(scalar(db, "SELECT rules_accepted_version FROM users WHERE username = 'plain'"), 3);
        // The audit rows, in id order: an edit logs "version N", re-acceptance adds "everyone must
        // accept again", and a removal has empty details; the refused 8001-byte set and plain's
        // refused request left no row.
        EXPECT_EQ(text(db, "SELECT group_concat(action || ':' || details, ';') FROM "
                           "(SELECT * FROM audit_log WHERE action LIKE 'server_rules%' ORDER BY id)"),
                  "server_rules_update:version 1;server_rules_update:version 2, everyone must accept again;"
                  "server_rules_update:version 2;server_rules_remove:;"
                  "server_rules_update:version 3, everyone must accept again");
    }

    // A second process on the same folder loads the stored rules and plain's stored acceptance,
    // and sends them to plain at login.
    ServerProcess again;
    ASSERT_TRUE(again.start(reuse_folder(server))) << again.output();
    TestClient c;
    ASSERT_TRUE(connect(c, again));
    const auto in = login(c, "plain");
    ASSERT_TRUE(in && in->success);
    // Reads what the login delivered, up to the pong, and exactly one gate state must be among
    // those frames.
    const Seen at_login = seen_in(frames_until_pong(c, 77));
    ASSERT_EQ(at_login.states.size(), 1u);
    EXPECT_EQ(at_login.states[0].rules_text, "Final.");
    EXPECT_EQ(at_login.states[0].rules_version, 3u);
    EXPECT_TRUE(at_login.states[0].rules_accepted);
}

TEST_F(RulesE2E, StoredLockdownHoldsANewAccountButNotTheOwner) {
    // The lockdown row is written while no server is running, so it only takes effect when the
    // restarted server reads it.
    ASSERT_EQ(server.stop(), 0);
    {
        Database db;
        ASSERT_TRUE(open_and_init(db, server.dir().file("orvane.db")));
        // INSERT OR REPLACE writes the row whether or not a lockdown key is already stored.
        ASSERT_TRUE(db.execute("INSERT OR REPLACE INTO server_settings (key, value) VALUES ('lockdown', '1')"));
    }
    ServerProcess again;
    ASSERT_TRUE(again.start(reuse_folder(server))) << again.output();
    TestClient boss, fresh;
    // Both accounts already exist from SetUp, so these are logins; plain, the second account, is
    // the one the lockdown treats as new.
    for (auto [c, name] : {std::pair{&boss, "owner"}, std::pair{&fresh, "plain"}}) {
        ASSERT_TRUE(connect(*c, again));
        const auto in = login(*c, name);
        ASSERT_TRUE(in && in->success) << name;
    }
    const Seen at_login = seen_in(frames_until_pong(fresh, 50));
    ASSERT_EQ(at_login.states.size(), 1u);
    EXPECT_TRUE(at_login.states[0].lockdown);
    // In lockdown the new account's state carries a 30-second slow mode and a nonzero time before
    // which it cannot post.
    EXPECT_EQ(at_login.states[0].slow_mode_sec, 30u);
    EXPECT_GT(at_login.states[0].can_post_at, 0);
    // Reads the owner's login frames so that the later read holds only the owner's post.
    frames_until_pong(boss, 50);

    ASSERT_TRUE(send_record(fresh, MessageType::TextMessageSend, post_text("let me in")));
    const Seen held = seen_in(frames_until_pong(fresh, 51));
    ASSERT_EQ(held.notices.size(), 1u);
    // rfind from position 0 is a prefix test; only the fixed start of the notice is compared,
    // because the text after "You can post in" is not fixed here.
    EXPECT_EQ(held.notices[0].rfind("The server is in lockdown, and new accounts cannot post yet. You can post in ", 0),
              0u)
        << held.notices[0];
    EXPECT_EQ(held.posts, 0u);
    // The owner posts freely during lockdown, and the post comes back as one broadcast.
    ASSERT_TRUE(send_record(boss, MessageType::TextMessageSend, post_text("calm down")));
    EXPECT_EQ(seen_in(frames_until_pong(boss, 52)).posts, 1u);
}

}  // namespace
}  // namespace orvane::test
