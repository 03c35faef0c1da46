/*
 * Exercises ThreadManager directly on the fixture's database, with no server or sessions, covering
 * thread list caps and order, history paging and reply excerpts, reactions and subscriptions, the
 * idle sweep, archiving by parent message, and lookups of records. Every timestamp is passed in
 * explicitly, so the expiry and ordering checks rest only on the numbers written in each test.
 * fill gives a thread a known set of rows, and rows_of counts them again, so each deletion path
 * can be checked for what it leaves behind. The last test walks one database through a sequence of
 * writes and cascades, checking the search index after each step and once more after reopening the
 * file.
 */
#include "server/channels/thread_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/server/channels/message_fixture.h"

namespace orvane::server::test {
namespace {

// One hour in milliseconds; sweep_expired takes its idle limit in hours and its current time in
// milliseconds.
constexpr int64_t HOUR_MS = 3600000;

class ThreadStoreTest : public MessageFixture {
protected:
    void SetUp() override {
        MessageFixture::SetUp();
        ann = tdb.add_user("ann");
        bob = tdb.add_user("bob");
        // Created threads hang on this message unless another parent is given.
        parent = post(ann, "parent", 100);
    }

    // An `on` of 0 falls back to the fixture parent, and every thread made here has ann as its
    // creator.
    uint64_t thread(const std::string& title, int64_t at = 1000, bool temporary = false, uint32_t channel = GENERAL,
                    uint64_t on = 0) {
        const uint64_t id = threads.create_thread(channel, on ? on : parent, title, ann, temporary, at);
        EXPECT_NE(id, 0u) << title;
        return id;
    }
    int64_t q(const std::string& sql) { return scalar(db(), sql); }
    static std::string s(uint64_t id) { return std::to_string(id); }

    // Rows that hang on the thread: messages, subscriptions, reactions.
    int64_t rows_of(uint64_t id) {
        // Reactions are counted through a join on the thread's messages, since reaction rows have
        // no thread id.
        return q("SELECT (SELECT COUNT(*) FROM thread_messages WHERE thread_id = " + s(id) +
                 ") + (SELECT COUNT(*) FROM thread_subscriptions WHERE thread_id = " + s(id) +
                 ") + (SELECT COUNT(*) FROM thread_message_reactions r JOIN thread_messages m ON m.id = r.message_id "
                 "WHERE m.thread_id = " + s(id) + ")");
    }
    // A message, a reply, a reaction and a subscription.
    void fill(uint64_t id) {
        // Leaves four rows: two messages, a reaction and bob's subscription. That is the 4 the
        // sweep test expects, so a subscription for ann is not one of them. The thread id in the
        // text keeps each first message distinct.
        const uint64_t first = threads.store_message(id, ann, "first words " + s(id), 2000, 0);
        ASSERT_NE(first, 0u);
        ASSERT_NE(threads.store_message(id, bob, "second words", 2001, first), 0u);
        ASSERT_TRUE(threads.add_reaction(first, bob, "fire", 2002));
        threads.subscribe(id, bob);
    }

    ThreadManager threads{tdb.db()};
    uint32_t ann = 0;
    uint32_t bob = 0;
    uint64_t parent = 0;
};

TEST_F(ThreadStoreTest, ListCapsKeepOpenThreadsFirst) {
    struct Case {
        int open;
        int archived;
        std::size_t want_open;
        std::size_t want_archived;
    };
    for (const Case c : {Case{150, 80, 150, 50}, Case{10, 300, 10, 100}}) {
        // Each case starts with no threads; the transaction only wraps the many inserts.
        exec("DELETE FROM threads");
        exec("BEGIN");
        // Archived threads are the most recently active, so only the order
        // keeps them behind the open ones.
        for (int i = 0; i < c.open; ++i) thread("open", 1000 + i);
        // The archived threads get later activity times (5000 and up) than every open one (1000
        // and up), so only the list order puts them last.
        for (int i = 0; i < c.archived; ++i) ASSERT_TRUE(threads.archive_thread(thread("old", 5000 + i)));
        exec("COMMIT");

        const std::vector<ThreadManager::ThreadInfo> list = threads.get_channel_threads(GENERAL, true);
        // In the first case 80 archived threads are cut to 50, for 200 rows in all; in the second,
        // 300 are cut to 100 alongside 10 open ones.
        ASSERT_EQ(list.size(), c.want_open + c.want_archived) << c.open << "/" << c.archived;
        for (std::size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].is_archived, i >= c.want_open) << i;
            if (i > 0 && list[i].is_archived == list[i - 1].is_archived) {
                EXPECT_LE(list[i].last_activity_at, list[i - 1].last_activity_at) << i;
            }
        }
        // The newest archived ones are the ones kept.
        EXPECT_EQ(list[c.want_open].last_activity_at, 5000 + c.archived - 1);
        EXPECT_EQ(threads.get_channel_threads(GENERAL, false).size(), c.want_open);
        // The count covers open threads only and is not capped: 150 in the first case.
        EXPECT_EQ(threads.get_channel_thread_count(GENERAL), c.open);
    }
}

TEST_F(ThreadStoreTest, HistoryLimitsOrderAndReplies) {
    const uint64_t id = thread("t");
    const uint64_t other = thread("other");
    const uint64_t elsewhere = threads.store_message(other, bob, "in another thread", 10, 0);
    std::vector<uint64_t> ids;
    for (int i = 0; i < 120; ++i) {
        std::string content = std::to_string(i);
        content.insert(content.begin(), 'm');
        // m0 to m119 at timestamps 100 to 219.
        ids.push_back(threads.store_message(id, ann, content, 100 + i, 0));
    }

    EXPECT_TRUE(threads.get_history(id, 0, 0).empty());
    // 500 is cut to HISTORY_MAX; with 120 messages, starting at m20 means the newest 100 are kept.
    std::vector<ThreadMessageBroadcast> page = threads.get_history(id, 0, 500);
    ASSERT_EQ(page.size(), ThreadManager::HISTORY_MAX);
    EXPECT_EQ(page.front().content, "m20");  // the newest 100, oldest first
    EXPECT_EQ(page.back().content, "m119");
    EXPECT_EQ(page.back().sender_name, "ann");
    EXPECT_EQ(page.back().channel_id, GENERAL);
    // The bound 120 keeps only messages with earlier timestamps, m0 to m19, and the newest five of
    // those end at m19.
    page = threads.get_history(id, 100 + 20, 5);
    ASSERT_EQ(page.size(), 5u);
    EXPECT_EQ(page.back().content, "m19");

    // Replies: to a live message (its excerpt cut), to a deleted one,
    // and to a message of another thread.
    const std::string long_text(201, 'x');
    const uint64_t target = threads.store_message(id, bob, long_text, 900, 0);
    const uint64_t gone = threads.store_message(id, bob, "gone", 901, 0);
    const uint64_t to_live = threads.store_message(id, ann, "a", 902, target);
    const uint64_t to_gone = threads.store_message(id, ann, "b", 903, gone);
    const uint64_t to_other = threads.store_message(id, ann, "c", 904, elsewhere);
    // The reply was stored before its target was deleted, yet history then reports it as replying
    // to nothing.
    ASSERT_TRUE(threads.delete_message(gone));
    // The three replies, at 902 to 904, are the newest messages in the thread.
    page = threads.get_history(id, 0, 3);
    ASSERT_EQ(page.size(), 3u);
    EXPECT_EQ(page[0].message_id, to_live);
    EXPECT_EQ(page[0].reply_to_id, target);
    EXPECT_EQ(page[0].reply_content, std::string(197, 'x') + "...");
    EXPECT_EQ(page[0].reply_sender, "bob");
    EXPECT_EQ(page[1].message_id, to_gone);
    EXPECT_EQ(page[1].reply_to_id, 0u);
    EXPECT_EQ(page[1].reply_content, "");
    EXPECT_EQ(page[2].message_id, to_other);
    // A reply to another thread's message keeps the id but gets no excerpt or sender.
    EXPECT_EQ(page[2].reply_to_id, elsewhere);
    EXPECT_EQ(page[2].reply_content, "");
    EXPECT_EQ(page[2].reply_sender, "");
    // to_other is the newest message, so a one-message page shows the edited flag.
    EXPECT_TRUE(threads.edit_message(to_other, "c2", 950));
    EXPECT_TRUE(threads.get_history(id, 0, 1).back().edited);
    EXPECT_TRUE(thread_index_exact(db()));
}

TEST_F(ThreadStoreTest, ReactionsAndSubscriptions) {
    const uint64_t id = thread("t");
    const uint64_t m = threads.store_message(id, ann, "hi", 10, 0);
    EXPECT_TRUE(threads.add_reaction(m, bob, "fire", 11));
    // Adding the same reaction twice reports success and leaves a single row.
    EXPECT_TRUE(threads.add_reaction(m, bob, "fire", 12));  // twice: one row
    EXPECT_TRUE(threads.add_reaction(m, ann, "fire", 13));
    // Removing a reaction that is absent still reports success.
    EXPECT_TRUE(threads.remove_reaction(m, ann, "heart"));  // absent: still ran
    std::vector<ReactionInfo> reactions = threads.get_reactions(m);
    ASSERT_EQ(reactions.size(), 1u);
    EXPECT_EQ(reactions[0].count, 2);
    EXPECT_EQ(reactions[0].user_ids.size(), 2u);
    EXPECT_EQ(threads.get_history(id, 0, 10).at(0).reactions.at(0).count, 2);

    // Muting a non-subscriber creates no subscription and records no mute.
    threads.set_muted(id, bob, true);  // muting never subscribes
    EXPECT_FALSE(threads.is_subscribed(id, bob));
    EXPECT_FALSE(threads.is_muted(id, bob));
    threads.subscribe(id, bob);
    threads.set_muted(id, bob, true);
    threads.subscribe(id, bob);  // a repeat keeps the mute
    EXPECT_TRUE(threads.is_muted(id, bob));
    threads.subscribe(id, ann);
    // Muted bob is left out of the notifiable list but stays among the subscribers.
    EXPECT_EQ(threads.get_notifiable_subscribers(id), std::vector<uint32_t>{ann});
    EXPECT_EQ(threads.get_subscribers(id).size(), 2u);
    threads.unsubscribe(id, bob);
    // Resubscribing after unsubscribing starts without the earlier mute.
    threads.subscribe(id, bob);  // a new subscription starts unmuted
    EXPECT_FALSE(threads.is_muted(id, bob));
}

TEST_F(ThreadStoreTest, SweepBoundaryAndWhatEachKindKeeps) {
    // now is 100 h, so every creation time below is positive.
    const int64_t now = 100 * HOUR_MS;
    // Idle for exactly 2 h, it is kept; the ordinary thread, idle 1 ms longer, is archived.
    const uint64_t edge = thread("idle exactly 2h", now - 2 * HOUR_MS);
    const uint64_t ordinary = thread("ordinary", now - 2 * HOUR_MS - 1);
    // A temporary thread past the limit is deleted rather than archived.
    const uint64_t temporary = thread("temporary", now - 3 * HOUR_MS, true);
    fill(ordinary);
    fill(temporary);

    // A limit of 0 or a negative one sweeps nothing.
    EXPECT_TRUE(threads.sweep_expired(0, now).archived.empty());
    EXPECT_TRUE(threads.sweep_expired(-1, now).deleted.empty());
    const ThreadManager::SweepResult swept = threads.sweep_expired(2, now);
    EXPECT_EQ(swept.archived, (std::vector<ThreadManager::ThreadRef>{{ordinary, GENERAL}}));
    EXPECT_EQ(swept.deleted, (std::vector<ThreadManager::ThreadRef>{{temporary, GENERAL}}));
    EXPECT_FALSE(threads.get_thread_info(edge).is_archived);
    EXPECT_TRUE(threads.get_thread_info(ordinary).is_archived);
    // Archiving keeps every row that fill added.
    EXPECT_EQ(rows_of(ordinary), 4);  // two messages, a subscription and a reaction
    EXPECT_FALSE(threads.get_thread_info(temporary).found);
    EXPECT_EQ(rows_of(temporary), 0);
    EXPECT_TRUE(thread_index_exact(db()));

    // Reopened, it is fresh again: an hour on, only the edge thread goes.
    ASSERT_TRUE(threads.unarchive_thread(ordinary, now));
    EXPECT_EQ(threads.sweep_expired(2, now + HOUR_MS).archived,
              (std::vector<ThreadManager::ThreadRef>{{edge, GENERAL}}));
}

TEST_F(ThreadStoreTest, ArchiveForMessageAndInfoRecords) {
    const uint64_t a = thread("a");
    const uint64_t b = thread("b");
    const uint64_t other_parent = post(bob, "other", 200);
    const uint64_t c = thread("c", 1000, false, GENERAL, other_parent);
    // Every thread on this parent is archived; thread c, on another parent, stays open.
    threads.archive_threads_for_message(parent);
    EXPECT_TRUE(threads.get_thread_info(a).is_archived);
    EXPECT_TRUE(threads.get_thread_info(b).is_archived);
    EXPECT_FALSE(threads.get_thread_info(c).is_archived);

    const ThreadManager::ThreadInfo info = threads.get_thread_info(c);
    EXPECT_EQ(info.title, "c");
    EXPECT_EQ(info.parent_message_id, other_parent);
    EXPECT_EQ(info.creator_id, ann);
    // Lookups of a missing id report not found or an empty name, and creating on a missing parent
    // or storing into a missing thread returns 0.
    EXPECT_FALSE(threads.get_thread_info(424242).found);
    EXPECT_EQ(threads.get_creator_username(bob), "bob");
    EXPECT_EQ(threads.get_creator_username(424242), "");
    EXPECT_EQ(threads.create_thread(GENERAL, 424242, "no parent", ann, false, 1), 0u);

    const uint64_t m = threads.store_message(c, bob, "text", 5, 0);
    const ThreadManager::ThreadMessageInfo mi = threads.get_message_info(m);
    EXPECT_TRUE(mi.found);
    EXPECT_EQ(mi.thread_id, c);
    EXPECT_EQ(mi.content, "text");
    EXPECT_EQ(threads.get_reply_count(c), 1);
    EXPECT_EQ(threads.store_message(424242, bob, "no thread", 5, 0), 0u);
}

// The search index follows every write and every cascade that removes thread
// messages, and stays exact across a restart (it is never refilled).
TEST_F(ThreadStoreTest, SearchIndexStaysExactThroughEveryCascade) {
    // Posted in channel OTHER, so the channel delete below can cascade into a thread.
    const uint64_t other_parent = post(bob, "other", 200, 0, OTHER);
    const uint64_t in_other = thread("in other channel", 1000, false, OTHER, other_parent);
    const uint64_t by_hand = thread("deleted by hand");
    const uint64_t expiring = thread("temporary", 1000, true);
    const uint64_t second_parent = post(ann, "second parent", 300);
    const uint64_t on_second = thread("on second parent", 1000, false, GENERAL, second_parent);
    const uint64_t kept = thread("kept");
    for (uint64_t id : {in_other, by_hand, expiring, on_second, kept}) fill(id);

    struct Step {
        const char* what;
        std::function<void()> run;
    };
    // The steps run in order on shared state. The edit changes the oldest message, the first words
    // of in_other, which is why it drops out of the final 'first' match. Expiry uses a one-hour
    // limit two hours after creation, and only `expiring` is temporary.
    const std::vector<Step> steps = {
        {"edit", [&] { ASSERT_TRUE(threads.edit_message(q("SELECT MIN(id) FROM thread_messages"), "new words", 9)); }},
        {"message delete", [&] { ASSERT_TRUE(threads.delete_message(q("SELECT MAX(id) FROM thread_messages"))); }},
        {"thread delete", [&] { ASSERT_TRUE(threads.delete_thread(by_hand)); }},
        {"expiry", [&] { ASSERT_EQ(threads.sweep_expired(1, 1000 + 2 * HOUR_MS).deleted.size(), 1u); }},
        {"channel delete", [&] { exec("DELETE FROM channels WHERE id = " + s(OTHER)); }},
        {"parent row delete", [&] { exec("DELETE FROM messages WHERE id = " + s(second_parent)); }},
    };
    for (const Step& step : steps) {
        step.run();
        EXPECT_TRUE(thread_index_exact(db())) << step.what;
    }
    // Each removed thread, whether by call, by expiry or by cascade, leaves no rows behind.
    for (uint64_t gone : {by_hand, expiring, in_other, on_second}) EXPECT_EQ(rows_of(gone), 0) << gone;
    EXPECT_GT(rows_of(kept), 0);
    // The index and the table agree on which messages still start with "first".
    const int64_t indexed = q("SELECT COUNT(*) FROM thread_messages_fts WHERE thread_messages_fts MATCH 'first'");
    EXPECT_EQ(indexed, q("SELECT COUNT(*) FROM thread_messages WHERE content LIKE 'first%'"));

    Database restarted;
    // The database file is reopened into a separate handle, and the index is checked again there.
    ASSERT_TRUE(open_and_init(restarted, tdb.dir().file("test.db")));
    EXPECT_TRUE(thread_index_exact(restarted));
}

}  // namespace
}  // namespace orvane::server::test
