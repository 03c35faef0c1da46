// Thread message requests in process: who receives thread traffic, the order
// of the posting checks, the edit window, and what the tables hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/protocol/channel_records.h"
#include "common/protocol/thread_records.h"
#include "server/auth/permissions.h"
#include "server/auth/role_manager.h"
#include "server/channels/channel_manager.h"
#include "server/channels/message_store.h"
#include "server/channels/posting_rules.h"
#include "server/channels/thread_manager.h"
#include "server/core/rate_limiter.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

// Fixture with four live peers, where ann2 logs in as ann's user so anything sent to ann should
// reach two sessions; before each test it stores a parent message in GENERAL and opens a thread on
// it.
class ThreadMessages : public LiveServer {
protected:
    void SetUp() override {
        LiveServer::SetUp();
        owner_account();
        ann = member("ann");
        bob = member("bob");
        cat = member("cat");
        ann2 = connect();
        log_in(ann2.session->id, ann.session->user_id, "ann");
        // The parent has to exist before make_thread(GENERAL) runs, because that helper reuses it
        // rather than storing one of its own.
        parent = server.messages->store_message(GENERAL, ann.session->user_id, "parent", now_ms(), 0, 0, 0, "");
        thread = make_thread(GENERAL);
    }

    // A thread that ann and bob follow; cat never subscribes.
    uint64_t make_thread(uint32_t channel) {
        // Every GENERAL thread in a test hangs on the same fixture parent; any other channel gets
        // a fresh parent "p" posted by ann.
        const uint64_t on = channel == GENERAL ? parent
                                               : server.messages->store_message(channel, ann.session->user_id, "p",
                                                                                now_ms(), 0, 0, 0, "");
        // A zero id marks a refused creation, as the store tests show for a parent that does not
        // exist.
        const uint64_t id = server.threads->create_thread(channel, on, "t", ann.session->user_id, false, now_ms());
        EXPECT_NE(id, 0u);
        server.threads->subscribe(id, ann.session->user_id);
        server.threads->subscribe(id, bob.session->user_id);
        return id;
    }

    // Goes through the request handler, so every posting check applies. An `in` of 0 stands for
    // the fixture thread, so thread id 0 cannot be targeted through this helper.
    void post(Peer& p, const std::string& text, uint64_t reply_to = 0, uint64_t in = 0) {
        call(&OrvaneServer::handle_thread_message_send, *p.session,
             ThreadMessageSend{in == 0 ? thread : in, text, reply_to});
    }
    // ann's message in the thread, stored directly at `at` (ms).
    uint64_t stored(const std::string& text, int64_t at, uint64_t in = 0) {
        // Writes straight to the store, with no rate limit, slow mode, size check or broadcast.
        // The trailing 0 is the reply-to id, and `at` allows backdating for the edit-window cases.
        const uint64_t id =
            server.threads->store_message(in == 0 ? thread : in, ann.session->user_id, text, at, 0);
        EXPECT_NE(id, 0u);
        return id;
    }
    template <class R>
    std::vector<R> got(Peer& p, MessageType type) {
        // The loops in these tests read the same peer again without draining in between and expect
        // only new frames, so each read consumes what it returns.
        return decode_all<R>(frames_before_pong(*p.client), type);
    }
    std::vector<std::string> notices(Peer& p) {
        std::vector<std::string> out;
        for (const ServerNotice& n : got<ServerNotice>(p, MessageType::ServerNotice)) out.push_back(n.text);
        return out;
    }
    // One helper covers both directions: `add` selects the add handler or the remove handler, with
    // the same request record.
    void react(Peer& p, bool add, uint64_t message, const std::string& emoji, uint64_t in = 0) {
        call(add ? &OrvaneServer::handle_thread_reaction_add : &OrvaneServer::handle_thread_reaction_remove,
             *p.session, ThreadReactionRequest{in == 0 ? thread : in, message, emoji});
    }
    int64_t q(const std::string& sql) { return scalar(*server.db, sql); }
    // Counts messages across all threads, not just the fixture thread.
    int64_t messages() { return q("SELECT COUNT(*) FROM thread_messages"); }

    // All four peers stay connected, which lets every test check who heard nothing as well as who
    // heard something.
    Peer ann, ann2, bob, cat;  // ann2: ann's second device
    uint64_t parent = 0;
    uint64_t thread = 0;
};

// Each row does one thing and names which peers hear it; the rest hear nothing.
TEST_F(ThreadMessages, DeliveryReachesUnmutedSubscribersWhoSeeTheChannel) {
    // Only ann and bob are added to this channel, which the cases treat as the private one; cat
    // never joins it.
    const uint32_t hidden = channel("hidden", ChannelType::Text, true);
    for (Peer* p : {&ann, &bob}) ASSERT_TRUE(server.channels->add_channel_member(hidden, p->session->user_id));
    // ann and bob subscribe to this thread as well, so after bob is removed from the channel, only
    // his channel membership is missing.
    const uint64_t private_thread = make_thread(hidden);
    const uint32_t bob_id = bob.session->user_id;

    // A peer listed in `hear` must receive exactly one frame of `type` during the case, and every
    // other peer must receive none.
    struct Case {
        const char* what;
        std::function<void()> act;
        MessageType type;
        std::vector<Peer*> hear;
    };
    // The cases run in order and share state: bob's mute from the second case is lifted in the
    // third, cat's post in the third subscribes it so that it hears typing in the fourth, and
    // bob's removal in the fifth is undone in the sixth. Reordering them changes the expected
    // listeners.
    const std::vector<Case> cases = {
        {"a post reaches every session of each subscriber, the poster's too",
         [&] { post(ann, "hello"); }, MessageType::ThreadMessageBroadcast, {&ann, &ann2, &bob}},
        {"a muted subscriber hears nothing, its own post included",
         [&] {
             server.threads->set_muted(thread, bob_id, true);
             // bob is muted, so even his own post never reaches him.
             post(bob, "into the void");
         },
         MessageType::ThreadMessageBroadcast, {&ann, &ann2}},
        {"posting subscribes; an unmuted poster hears itself",
         [&] {
             server.threads->set_muted(thread, bob_id, false);
             // cat was never subscribed. Posting subscribes it first, so cat receives the
             // broadcast of its own post.
             post(cat, "first words");
         },
         MessageType::ThreadMessageBroadcast, {&ann, &ann2, &bob, &cat}},
        {"the typist's sessions are left out", [&] {
             // Both of ann's sessions are left out, while cat hears the typing only because its
             // earlier post subscribed it.
             call(&OrvaneServer::handle_thread_typing_start, *ann.session, ThreadTypingStart{thread});
         },
         MessageType::ThreadTypingBroadcast, {&bob, &cat}},
        {"a subscriber taken out of the private channel hears nothing",
         [&] {
             ASSERT_TRUE(server.channels->remove_channel_member(hidden, bob_id));
             // bob is still subscribed to the thread, but without channel membership the broadcast
             // skips him.
             post(ann, "secret", 0, private_thread);
         },
         MessageType::ThreadMessageBroadcast, {&ann, &ann2}},
        {"and hears again once back",
         [&] {
             ASSERT_TRUE(server.channels->add_channel_member(hidden, bob_id));
             post(ann, "welcome back", 0, private_thread);
         },
         MessageType::ThreadMessageBroadcast, {&ann, &ann2, &bob}},
    };
    for (const Case& c : cases) {
        // Leftovers from the previous case are cleared so that each count reflects this case
        // alone.
        drain_all();
        c.act();
        for (Peer* p : {&ann, &ann2, &bob, &cat}) {
            const bool hears = std::find(c.hear.begin(), c.hear.end(), p) != c.hear.end();
            const auto frames = frames_before_pong(*p->client);
            // Counts frames of the given type, so a duplicate broadcast fails the case just as a
            // missing one does.
            const auto n = std::count_if(frames.begin(), frames.end(),
                                         [&](const Frame& f) { return f.type == static_cast<uint16_t>(c.type); });
            EXPECT_EQ(n, hears ? 1 : 0) << c.what << ": " << p->session->username;
        }
    }
    // The subscription that cat's post created starts unmuted.
    EXPECT_EQ(q("SELECT is_muted FROM thread_subscriptions WHERE user_id = " + std::to_string(cat.session->user_id)),
              0);
}

TEST_F(ThreadMessages, PostBroadcastCarriesTheStoredMessage) {
    const uint64_t other = make_thread(GENERAL);
    // A message in a different thread, used below to check that a reply cannot point across
    // threads.
    const uint64_t elsewhere = stored("elsewhere", 1, other);
    // The store tests show plain text cut to 197 bytes plus "...". Here byte 196 is the first half
    // of é, so the excerpt stops after the 196 x's rather than split the character.
    const std::string long_text = std::string(196, 'x') + "\xC3\xA9" + std::string(10, 'y');  // é at 196-197
    const uint64_t target = server.threads->store_message(thread, cat.session->user_id, long_text, now_ms(), 0);
    drain_all();

    struct Case {
        uint64_t reply_to;
        uint64_t sent;  // the reply id stored and sent
        std::string sender, excerpt;
    };
    // In order: no reply; a live reply in this thread; a reply to another thread's message; and an
    // id that does not exist. The last two are both sent and stored as 0, whereas the store tests
    // show store_message keeping a cross-thread id.
    const std::vector<Case> cases = {
        {0, 0, "", ""},
        {target, target, "cat", std::string(196, 'x') + "..."},  // cat is offline here: named all the same
        {elsewhere, 0, "", ""},
        {999999, 0, "", ""},
    };
    // With cat disconnected, the reply sender name has to come from its account, not from a live
    // session.
    cat.client->close();
    for (const Case& c : cases) {
        // No drain happens between iterations, so each post must yield exactly one new broadcast
        // for bob.
        post(ann, "reply", c.reply_to);
        const auto seen = got<ThreadMessageBroadcast>(bob, MessageType::ThreadMessageBroadcast);
        ASSERT_EQ(seen.size(), 1u) << c.reply_to;
        const ThreadMessageBroadcast& b = seen[0];
        EXPECT_EQ(b.reply_to_id, c.sent);
        EXPECT_EQ(b.reply_sender, c.sender);
        EXPECT_EQ(b.reply_content, c.excerpt);
        EXPECT_EQ(b.thread_id, thread);
        EXPECT_EQ(b.channel_id, GENERAL);
        EXPECT_EQ(b.sender_id, ann.session->user_id);
        EXPECT_EQ(b.sender_name, "ann");
        EXPECT_EQ(b.content, "reply");
        EXPECT_FALSE(b.edited);
        const std::string row = " FROM thread_messages WHERE id = " + std::to_string(b.message_id);
        // A post with no reply stores NULL, which COALESCE maps to 0 for the comparison.
        EXPECT_EQ(q("SELECT COALESCE(reply_to_id, 0)" + row), static_cast<int64_t>(c.sent));
        EXPECT_EQ(q("SELECT timestamp" + row), b.timestamp);
        // The post moves the thread's last activity to the message's own timestamp.
        EXPECT_EQ(q("SELECT last_activity_at FROM threads WHERE id = " + std::to_string(thread)), b.timestamp);
    }
    // History names the replied-to author from the account too.
    call(&OrvaneServer::handle_thread_message_history, *bob.session, ThreadMessageHistoryRequest{thread, 0, 4});
    const auto page = got<ThreadMessageHistoryResponse>(bob, MessageType::ThreadMessageHistoryResponse);
    ASSERT_EQ(page.size(), 1u);
    ASSERT_EQ(page[0].messages.size(), 4u);
    EXPECT_EQ(page[0].messages[1].reply_sender, "cat");
    EXPECT_EQ(page[0].messages[1].reply_content, std::string(196, 'x') + "...");
}

// Posts of 0 and 4,001 bytes are dropped only after they took a rate-limit
// token, set the slow-mode stamp and were counted.
TEST_F(ThreadMessages, SizeCheckComesAfterTokenStampAndCount) {
    // A 10 s slow mode makes every post write a stamp, so the test can check that dropped posts
    // write one too.
    ASSERT_TRUE(server.channels->set_slow_mode_sec(GENERAL, 10));
    const uint64_t key = channels::slow_mode_key(GENERAL, bob.session->user_id);
    struct Case {
        std::string text;
        bool stored;
    };
    // 4,000 bytes is the largest accepted size; an empty post and one of 4,001 bytes are both
    // dropped.
    for (const Case& c : {Case{"", false}, Case{std::string(4001, 'x'), false}, Case{std::string(4000, 'x'), true}}) {
        // Clearing the stamp keeps slow mode from blocking the next case, so only the size check
        // decides what is stored.
        server.channels->last_post_ms.erase(key);
        const int64_t before = messages();
        // The activity counter is summed over a 60-unit window, and a dropped post still has to
        // add one to it.
        const uint32_t counted = server.activity.sum(now_ms(), 60);
        post(bob, c.text);
        EXPECT_EQ(messages(), before + (c.stored ? 1 : 0)) << c.text.size();
        EXPECT_EQ(server.activity.sum(now_ms(), 60), counted + 1) << c.text.size();
        EXPECT_TRUE(server.channels->last_post_ms.contains(key)) << c.text.size();
        EXPECT_EQ(got<ThreadMessageBroadcast>(ann, MessageType::ThreadMessageBroadcast).size(), c.stored ? 1u : 0u);
    }
    // The dropped posts spent tokens: a burst of 3 is used up by the three.
    ASSERT_TRUE(server.channels->set_slow_mode_sec(GENERAL, 0));
    // A burst of 3 with a near-zero refill, so no token comes back during the test.
    server.rate_limiter->set_config(Rate::Message, {0.001, 3});
    post(cat, "");
    post(cat, std::string(4001, 'x'));
    post(cat, "ok");
    post(cat, "one too many");
    // "ok" is the third post and takes the last token; "one too many" finds none left.
    EXPECT_EQ(q("SELECT COUNT(*) FROM thread_messages WHERE content IN ('ok', 'one too many')"), 1);
}

// A post the table refuses announces no id and moves nothing.
TEST_F(ThreadMessages, FailedInsertSendsNothing) {
    // The trigger makes every insert into thread_messages fail.
    ASSERT_TRUE(server.db->execute(
        "CREATE TRIGGER refuse_posts BEFORE INSERT ON thread_messages BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    const int64_t active = q("SELECT last_activity_at FROM threads WHERE id = " + std::to_string(thread));
    post(cat, "lost");
    // No peer receives any frame, the poster included.
    for (Peer* p : {&ann, &ann2, &bob, &cat}) EXPECT_TRUE(frames_before_pong(*p->client).empty());
    EXPECT_EQ(q("SELECT last_activity_at FROM threads WHERE id = " + std::to_string(thread)), active);
    // No subscription row remains for cat, so the subscribe-on-post step does not outlive a failed
    // insert.
    EXPECT_EQ(q("SELECT COUNT(*) FROM thread_subscriptions WHERE user_id = " + std::to_string(cat.session->user_id)),
              0);
}

TEST_F(ThreadMessages, SlowModeIsSharedWithTheChannel) {
    ASSERT_TRUE(server.channels->set_slow_mode_sec(GENERAL, 10));
    // bob joins the channel in a session because the channel post at the end goes through the
    // channel text handler.
    server.channels->session_join(*bob.session, GENERAL);
    const uint64_t key = channels::slow_mode_key(GENERAL, bob.session->user_id);

    // A channel post 2.5 s ago holds the thread: 7.5 s left, rounded up.
    server.channels->last_post_ms[key] = now_ms() - 2500;
    post(bob, "too soon");
    // 10 s minus the 2.5 s already passed leaves 7.5 s, which the notice rounds up to 8.
    EXPECT_EQ(notices(bob), std::vector<std::string>{"Slow mode active. Wait 8 more seconds."});
    EXPECT_EQ(messages(), 0);

    // A thread post holds the channel.
    server.channels->last_post_ms[key] = now_ms() - 10000;
    // The thread post refreshes the shared stamp, so the channel post straight after it sees the
    // full 10 s still ahead.
    post(bob, "now");
    EXPECT_EQ(messages(), 1);
    drain_all();
    TextMessageSend in_channel;
    in_channel.channel_id = GENERAL;
    in_channel.content = "channel";
    call(&OrvaneServer::handle_text_message, *bob.session, in_channel);
    EXPECT_EQ(notices(bob), std::vector<std::string>{"Slow mode active. Wait 10 more seconds."});
}

TEST_F(ThreadMessages, ArchivedThreadRefusesPostsOnly) {
    const uint64_t m = stored("kept", now_ms());
    ASSERT_TRUE(server.threads->archive_thread(thread));
    drain_all();
    // The post is refused, so the count stays at the one message stored before archiving.
    post(ann, "refused");
    EXPECT_EQ(messages(), 1);
    call(&OrvaneServer::handle_thread_message_edit, *ann.session, ThreadMessageEditRequest{thread, m, "edited"});
    react(bob, true, m, "fire");
    const auto frames = frames_before_pong(*bob.client);
    EXPECT_EQ(decode_all<ThreadMessageBroadcast>(frames, MessageType::ThreadMessageBroadcast).size(), 0u);
    // Edits and reactions on an archived thread are still broadcast; only new posts are refused.
    EXPECT_EQ(decode_all<ThreadMessageEditBroadcast>(frames, MessageType::ThreadMessageEditBroadcast).size(), 1u);
    EXPECT_EQ(decode_all<ThreadReactionBroadcast>(frames, MessageType::ThreadReactionBroadcast).size(), 1u);
    // Deleting in an archived thread also works.
    call(&OrvaneServer::handle_thread_message_delete, *ann.session, ThreadMessageDeleteRequest{thread, m});
    EXPECT_EQ(got<ThreadMessageDeleteBroadcast>(bob, MessageType::ThreadMessageDeleteBroadcast).size(), 1u);
    EXPECT_EQ(messages(), 0);
}

TEST_F(ThreadMessages, EditWindowCountsWholeSeconds) {
    server.config.message_edit_window_sec = 900;
    struct Case {
        int64_t age_ms;
        int window;
        bool edited;
    };
    // 900,400 ms is 900 whole seconds, so it falls inside a 900 s window; 901,000 ms is 901 s and
    // falls outside. A window of 0 lets even a message about 27.8 hours old (100,000 s) be edited.
    for (const Case c : {Case{900'400, 900, true}, Case{901'000, 900, false}, Case{100'000'000, 0, true}}) {
        server.config.message_edit_window_sec = c.window;
        // Each case stores a new message backdated by its age, so the cases do not affect one
        // another.
        const uint64_t m = stored("old", now_ms() - c.age_ms);
        call(&OrvaneServer::handle_thread_message_edit, *ann.session, ThreadMessageEditRequest{thread, m, "new"});
        const auto seen = got<ThreadMessageEditBroadcast>(bob, MessageType::ThreadMessageEditBroadcast);
        ASSERT_EQ(seen.size(), c.edited ? 1u : 0u) << c.age_ms;
        // The stored row changes only when the edit was broadcast.
        EXPECT_EQ(q("SELECT content = 'new' FROM thread_messages WHERE id = " + std::to_string(m)), c.edited ? 1 : 0);
        if (c.edited) {
            EXPECT_EQ(seen[0].message_id, m);
            EXPECT_EQ(seen[0].content, "new");
        }
    }
    // Only the author edits, and within the size limits.
    const uint64_t m = stored("mine", now_ms());
    // bob is not the author, the empty edit and the 4,001-byte edit are outside the size limits,
    // and none of the three produces a broadcast.
    for (const auto& [who, text] : std::vector<std::pair<Peer*, std::string>>{
             {&bob, "not yours"}, {&ann, ""}, {&ann, std::string(4001, 'x')}}) {
        call(&OrvaneServer::handle_thread_message_edit, *who->session, ThreadMessageEditRequest{thread, m, text});
    }
    EXPECT_TRUE(got<ThreadMessageEditBroadcast>(bob, MessageType::ThreadMessageEditBroadcast).empty());
}

TEST_F(ThreadMessages, DeleteNeedsTheAuthorOrTheRight) {
    const uint64_t m = stored("ann's", now_ms());
    // bob is neither the author nor holds the delete right, so the message stays.
    call(&OrvaneServer::handle_thread_message_delete, *bob.session, ThreadMessageDeleteRequest{thread, m});
    EXPECT_EQ(messages(), 1);
    // The role grants DELETE_MESSAGES, which is enough for bob's second delete request to succeed.
    const uint32_t role = server.roles->create_role("cleaners", DELETE_MESSAGES, "#000000", 5);
    ASSERT_TRUE(server.roles->assign_role(bob.session->user_id, role, 0));
    call(&OrvaneServer::handle_thread_message_delete, *bob.session, ThreadMessageDeleteRequest{thread, m});
    EXPECT_EQ(messages(), 0);
    const auto seen = got<ThreadMessageDeleteBroadcast>(ann, MessageType::ThreadMessageDeleteBroadcast);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message_id, m);

    // An administrator passes though no role of its grants the bit itself.
    const uint64_t n = stored("ann's too", now_ms());
    // The admin role is used here without DELETE_MESSAGES having been granted separately.
    ASSERT_TRUE(server.roles->assign_role(cat.session->user_id, ADMIN_ROLE_ID, 0));
    call(&OrvaneServer::handle_thread_message_delete, *cat.session, ThreadMessageDeleteRequest{thread, n});
    EXPECT_EQ(messages(), 0);
    // Neither deletion by a non-author writes an audit row.
    EXPECT_EQ(q("SELECT COUNT(*) FROM audit_log"), 0);
}

// Naming a message of another thread makes edits, deletions and reactions do nothing.
TEST_F(ThreadMessages, MessageOfAnotherThreadIsLeftAlone) {
    // bob subscribes to this other thread too, so a broadcast in either thread would show up in
    // his frames.
    const uint64_t other = make_thread(GENERAL);
    const uint64_t m = stored("there", now_ms(), other);
    drain_all();
    // Each request names the fixture thread together with a message that belongs to `other`.
    call(&OrvaneServer::handle_thread_message_edit, *ann.session, ThreadMessageEditRequest{thread, m, "x"});
    call(&OrvaneServer::handle_thread_message_delete, *ann.session, ThreadMessageDeleteRequest{thread, m});
    react(ann, true, m, "fire");
    react(ann, false, m, "fire");
    // Nothing at all is broadcast, not even the reaction list that a removal normally sends.
    EXPECT_TRUE(frames_before_pong(*bob.client).empty());
    EXPECT_EQ(q("SELECT content = 'there' FROM thread_messages WHERE id = " + std::to_string(m)), 1);
    // No reaction row exists after the add and remove, so the add was refused rather than undone.
    EXPECT_EQ(q("SELECT COUNT(*) FROM thread_message_reactions"), 0);
}

TEST_F(ThreadMessages, ReactionsBroadcastTheWholeList) {
    const uint64_t m = stored("react to me", now_ms());
    drain_all();
    // The list bob, a subscriber, receives after `p` acts.
    const auto list_after = [&](Peer& p, bool add, const std::string& emoji) {
        react(p, add, m, emoji);
        return got<ThreadReactionBroadcast>(bob, MessageType::ThreadReactionBroadcast);
    };
    auto first = list_after(ann, true, "fire");
    auto again = list_after(ann, true, "fire");
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(again.size(), 1u);
    // Adding the same emoji a second time broadcasts a list identical byte for byte, so the second
    // add changes nothing.
    EXPECT_EQ(orvane::test::to_bytes(first[0]), orvane::test::to_bytes(again[0]));
    ASSERT_EQ(first[0].reactions.size(), 1u);
    EXPECT_EQ(first[0].reactions[0].user_ids, std::vector<uint32_t>{ann.session->user_id});

    // A 65-byte emoji and an empty one are both refused without a broadcast; 64 bytes is the
    // longest accepted.
    EXPECT_TRUE(list_after(bob, true, std::string(65, 'e')).empty());
    EXPECT_TRUE(list_after(bob, true, "").empty());
    auto longest = list_after(bob, true, std::string(64, 'e'));
    ASSERT_EQ(longest.size(), 1u);
    EXPECT_EQ(longest[0].reactions.size(), 2u);
    auto never_added = list_after(cat, false, "fire");  // still sends the current list
    ASSERT_EQ(never_added.size(), 1u);
    EXPECT_EQ(never_added[0].reactions.size(), 2u);
    // Removing ann's fire empties that entry, which leaves only the 64-byte emoji.
    auto removed = list_after(ann, false, "fire");
    ASSERT_EQ(removed.size(), 1u);
    ASSERT_EQ(removed[0].reactions.size(), 1u);
    EXPECT_EQ(removed[0].reactions[0].emoji_id, std::string(64, 'e'));
}

TEST_F(ThreadMessages, HistoryPageIsCappedAt50) {
    // 60 messages, m0 to m59, at timestamps 1000 to 1059.
    for (int i = 0; i < 60; ++i) {
        std::string text = "m";
        text += std::to_string(i);
        stored(text, 1000 + i);
    }
    struct Case {
        uint32_t limit;
        size_t size;
    };
    // A limit of 0 still gets a response, with no messages in it. A limit of 80 is cut to 50, and
    // 5 is honoured as given.
    for (const Case c : {Case{0, 0}, Case{80, 50}, Case{5, 5}}) {
        call(&OrvaneServer::handle_thread_message_history, *cat.session, ThreadMessageHistoryRequest{thread, 0, c.limit});
        const auto page = got<ThreadMessageHistoryResponse>(cat, MessageType::ThreadMessageHistoryResponse);
        ASSERT_EQ(page.size(), 1u) << c.limit;
        ASSERT_EQ(page[0].messages.size(), c.size) << c.limit;
        if (c.size > 0) {
            // Pages run oldest first and end at the newest message.
            EXPECT_EQ(page[0].messages.back().content, "m59");
        }
    }
}

}  // namespace
}  // namespace orvane::server::test
