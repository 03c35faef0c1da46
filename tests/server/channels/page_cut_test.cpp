// Pages of fat messages: every page the readers build fits one frame under
// 1 MiB, a page cut short says so (or ends where its cursor resumes), and a
// reader paging on receives every message exactly once.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/page_budget.h"
#include "common/protocol/channel_records.h"
#include "common/protocol/dm_thread_records.h"
#include "common/protocol/thread_records.h"
#include "server/channels/thread_manager.h"
#include "server/net/frame_reader.h"
#include "server/social/dm_relay.h"
#include "tests/server/channels/message_fixture.h"

namespace orvane::server::test {
namespace {

constexpr int64_t BASE = 1'700'000'000'000;
constexpr std::size_t FAT = 60000;  // a text's wire bound is 65,535 bytes
constexpr int MESSAGES = 60;        // about 3.4 MiB

template <class Record>
std::size_t frame_of(const Record& r) {
    return wire_size(r) + FRAME_HEADER_SIZE;
}

class PageCutTest : public MessageFixture {
protected:
    void SetUp() override {
        MessageFixture::SetUp();
        ann = tdb.add_user("ann");
    }
    // Fat messages, three to a millisecond, so cuts land inside shared times.
    std::set<uint64_t> post_fat(int n, int64_t from = BASE) {
        std::set<uint64_t> ids;
        for (int i = 0; i < n; ++i)
            ids.insert(post(ann, "needle " + std::string(FAT, static_cast<char>('a' + i % 26)), from + i / 3));
        return ids;
    }
    uint32_t ann = 0;
};

TEST_F(PageCutTest, HistoryPagesBackThroughFatMessagesWithoutSkipping) {
    const std::set<uint64_t> posted = post_fat(MESSAGES);
    // At the oldest end, one message past the page bound by its reactions
    // (as stored before reactions had a bound): it goes alone.
    const uint64_t huge = post(ann, "huge", BASE - 10);
    exec("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 2000) "
         "INSERT INTO message_reactions (message_id, user_id, emoji_id, created_at) SELECT " + std::to_string(huge) +
         ", " + std::to_string(ann) + ", 'custom:' || i || printf('%.600c', 'x'), 1 FROM k");
    std::set<uint64_t> seen;
    int pages = 0;
    for (int64_t before = 0;;) {
        const auto page = store.get_history(GENERAL, before, MessageStore::HISTORY_PAGE_MAX);
        if (page.empty()) break;
        ++pages;
        if (page.front().message_id == huge) {
            EXPECT_EQ(page.size(), 1u);
            EXPECT_GT(frame_of(TextMessageHistoryResponse{GENERAL, page}), PAGE_FRAME_BYTES);
        } else {
            EXPECT_LT(frame_of(TextMessageHistoryResponse{GENERAL, page}), PAGE_FRAME_BYTES);
        }
        for (const auto& m : page) EXPECT_TRUE(seen.insert(m.message_id).second) << "twice: " << m.message_id;
        before = page.front().timestamp;
        ASSERT_LT(pages, 100);
    }
    std::set<uint64_t> expected = posted;
    expected.insert(huge);
    EXPECT_EQ(seen, expected);
    EXPECT_GE(pages, 5);
}

TEST_F(PageCutTest, BacklogPagesSayTheyWereCutAndPageOnToTheEnd) {
    const std::set<uint64_t> posted = post_fat(MESSAGES);
    std::set<uint64_t> seen;
    bool cut = true;
    int cut_pages = 0;
    for (uint64_t after = 0; cut;) {
        const auto page = store.get_messages_since(GENERAL, after, MessageStore::SINCE_PAGE_MAX, &cut);
        ChannelBacklogSinceResponse response{GENERAL, page, cut, 0};
        EXPECT_LT(frame_of(response), PAGE_FRAME_BYTES);
        if (page.empty()) break;
        cut_pages += cut ? 1 : 0;
        for (const auto& m : page) seen.insert(m.message_id);
        after = page.back().message_id;
        ASSERT_LT(cut_pages, 100);
    }
    EXPECT_EQ(seen, posted);
    EXPECT_GE(cut_pages, 3);
    // A short page of small messages is not cut.
    EXPECT_EQ(store.get_messages_since(GENERAL, 0, 1, &cut).size(), 1u);
    EXPECT_FALSE(cut);
}

TEST_F(PageCutTest, SearchAndPinnedKeepTheFirstRowsThatFit) {
    post_fat(MESSAGES);
    exec("UPDATE messages SET is_pinned = 1");
    const auto hits = store.search(MessageStore::search_phrase("needle"), GENERAL, {}, MessageStore::SEARCH_MAX_HITS);
    ASSERT_TRUE(hits);
    EXPECT_GT(hits->size(), 1u);
    EXPECT_LT(hits->size(), static_cast<std::size_t>(MESSAGES));
    EXPECT_LT(frame_of(MessageSearchResponse{"needle", *hits}), PAGE_FRAME_BYTES);

    const auto pinned = store.get_pinned(GENERAL);
    ASSERT_TRUE(pinned);
    EXPECT_GT(pinned->size(), 1u);
    EXPECT_LT(frame_of(PinnedMessagesResponse{GENERAL, *pinned}), PAGE_FRAME_BYTES);
    EXPECT_EQ(pinned->front().timestamp, BASE + (MESSAGES - 1) / 3);  // newest first
}

// Fat edits and many reactions: each events page fits, and following
// server_time from page to page brings every event.
TEST_F(PageCutTest, EventsPagesResumeWhereTheyWereCut) {
    const std::set<uint64_t> posted = post_fat(MESSAGES);
    int64_t at = BASE + 1000;
    for (uint64_t id : posted) {
        exec("UPDATE messages SET edited_at = " + std::to_string(at++) + " WHERE id = " + std::to_string(id));
    }
    const uint64_t first = *posted.begin();
    // More reactions than one feed's row limit, after the edits.
    exec("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 1500) "
         "INSERT INTO message_reactions (message_id, user_id, emoji_id, created_at, channel_id) SELECT " +
         std::to_string(first) + ", " + std::to_string(ann) + ", 'custom:e' || i, " + std::to_string(at) + " + i, " +
         std::to_string(GENERAL) + " FROM k");

    std::set<uint64_t> edited;
    std::set<std::string> reacted;
    int pages = 0;
    for (int64_t since = BASE;;) {
        ChannelEventsSinceResponse page{GENERAL, BASE + 1'000'000, {}, {}, {}, {}};
        page.edits = store.get_edits_since(GENERAL, since, MessageStore::FEED_DEFAULT);
        page.deletions = store.get_deletes_since(GENERAL, since, MessageStore::FEED_DEFAULT);
        page.reactions_added = store.get_reactions_added_since(GENERAL, since, MessageStore::FEED_DEFAULT);
        page.reactions_removed = store.get_reactions_removed_since(GENERAL, since, MessageStore::FEED_DEFAULT);
        MessageStore::cut_events_page(page, since);
        EXPECT_LT(frame_of(page), PAGE_FRAME_BYTES);
        for (const auto& e : page.edits) edited.insert(e.message_id);
        for (const auto& e : page.reactions_added) reacted.insert(e.emoji_id);
        ++pages;
        if (page.server_time == BASE + 1'000'000) break;  // nothing left out
        ASSERT_GT(page.server_time, since);
        since = page.server_time;
        ASSERT_LT(pages, 100);
    }
    EXPECT_EQ(edited, posted);
    EXPECT_EQ(reacted.size(), 1500u);
    EXPECT_GE(pages, 5);
}

// Messages and thread replies stored with thumbnails past one frame (as an
// older server stored them), three in a row: every reader leaves them out and
// reads on past them, so a reader paging one to three at a time still gets
// every other one.
TEST_F(PageCutTest, MessagesNoFrameCarriesAreLeftOutAndPagedPast) {
    for (uint64_t media : {71, 72}) {
        add_media(media, "big.png", ann);
        exec("UPDATE media SET thumbnail = zeroblob(" + std::to_string(9 << 20) + ") WHERE id = " +
             std::to_string(media));
    }
    ThreadManager threads{db()};
    const uint64_t parent = post(ann, "parent", BASE - 100);
    const uint64_t thread = threads.create_thread(GENERAL, parent, "t", ann, false, BASE);
    std::set<uint64_t> kept{parent}, thread_kept;
    for (int i = 0; i < 7; ++i) {
        const bool big = i >= 2 && i < 5;
        const uint64_t id = post(ann, "needle " + std::to_string(i), BASE + i);
        const uint64_t reply = threads.store_message(thread, ann, std::to_string(i) + "r", BASE + i, 0);
        if (big) {
            for (uint64_t media : {71, 72}) {
                store.add_attachment(id, media);
                threads.add_attachment(reply, media);
            }
        } else {
            kept.insert(id);
            thread_kept.insert(reply);
        }
    }

    auto fits = [](std::size_t frame) { return frame <= FrameReader::MAX_PAYLOAD + FRAME_HEADER_SIZE; };
    for (uint16_t limit : {1, 2, 3, 50}) {
        SCOPED_TRACE(limit);
        std::set<uint64_t> history;
        for (int64_t before = 0, pages = 0;; ++pages) {
            ASSERT_LT(pages, 20);
            const auto page = store.get_history(GENERAL, before, limit);
            EXPECT_TRUE(fits(frame_of(TextMessageHistoryResponse{GENERAL, page})));
            if (page.empty()) break;
            for (const auto& m : page) history.insert(m.message_id);
            before = page.front().timestamp;
        }
        EXPECT_EQ(history, kept);

        std::set<uint64_t> backlog;
        for (uint64_t after = 0, pages = 0;; ++pages) {
            ASSERT_LT(pages, 20u);
            bool cut = false;
            const auto page = store.get_messages_since(GENERAL, after, limit, &cut);
            EXPECT_TRUE(fits(frame_of(ChannelBacklogSinceResponse{GENERAL, page, cut, 0})));
            for (const auto& m : page) backlog.insert(m.message_id);
            // As the backlog handler says "more".
            if (!cut && page.size() < limit) break;
            after = page.back().message_id;
        }
        EXPECT_EQ(backlog, kept);

        std::set<uint64_t> replies;
        for (int64_t before = 0, pages = 0;; ++pages) {
            ASSERT_LT(pages, 20);
            const auto page = threads.get_history(thread, before, limit);
            EXPECT_TRUE(fits(frame_of(ThreadMessageHistoryResponse{thread, page})));
            if (page.empty()) break;  // as a client takes it: the end
            for (const auto& m : page) replies.insert(m.message_id);
            before = page.front().timestamp;
        }
        EXPECT_EQ(replies, thread_kept);
    }

    const auto hits = store.search(MessageStore::search_phrase("needle"), GENERAL, {}, MessageStore::SEARCH_MAX_HITS);
    ASSERT_TRUE(hits);
    EXPECT_EQ(hits->size(), 4u);
    EXPECT_TRUE(fits(frame_of(MessageSearchResponse{"needle", *hits})));
}

// Thread and direct-message thread pages, read back as a client pages them
// (before = the oldest time of the last page): each frame fits, and every
// message comes exactly once, though three share each millisecond.
TEST_F(PageCutTest, ThreadPagesPageBackThroughFatMessagesWithoutSkipping) {
    ThreadManager threads{db()};
    DmRelay dms{db()};
    const uint32_t bob = tdb.add_user("bob");
    const uint64_t thread = threads.create_thread(GENERAL, post(ann, "parent", BASE - 100), "t", ann, false, BASE);
    const uint64_t conversation = dms.create_conversation(ann, {bob}, {}).conversation_id;
    const uint64_t dm_thread = dms.create_thread(conversation, 0, "t", ann, BASE);
    ASSERT_NE(thread, 0u);
    ASSERT_NE(dm_thread, 0u);

    // One page: its message ids and times, newest last, and its frame's bytes.
    struct Page {
        std::vector<std::pair<uint64_t, int64_t>> rows;
        std::size_t frame = 0;
    };
    struct Case {
        const char* what;
        std::function<uint64_t(int)> store;  // the i-th fat message
        std::function<Page(int64_t before)> read;
    };
    const Case cases[] = {
        {"thread",
         [&](int i) { return threads.store_message(thread, ann, std::string(FAT, static_cast<char>('a' + i % 26)), BASE + i / 3, 0); },
         [&](int64_t before) {
             const ThreadMessageHistoryResponse r{thread, threads.get_history(thread, before, ThreadManager::HISTORY_MAX)};
             Page p{{}, frame_of(r)};
             for (const auto& m : r.messages) p.rows.emplace_back(m.message_id, m.timestamp);
             return p;
         }},
        {"direct-message thread",
         [&](int i) {
             return dms.store_thread_message(dm_thread, ann, std::vector<uint8_t>(FAT, static_cast<uint8_t>(i)),
                                             BASE + i / 3, 0);
         },
         [&](int64_t before) {
             // The request's limit has no clamp of its own: the bytes bound the page.
             const DmThreadMessageHistoryResponse r{dm_thread,
                                                    dms.get_thread_messages(dm_thread, conversation, before, 65535)};
             Page p{{}, frame_of(r)};
             for (const auto& m : r.messages) p.rows.emplace_back(m.message_id, m.timestamp);
             return p;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::set<uint64_t> posted;
        for (int i = 0; i < MESSAGES; ++i) posted.insert(c.store(i));
        std::set<uint64_t> seen;
        int pages = 0;
        for (int64_t before = 0;;) {
            const Page page = c.read(before);
            if (page.rows.empty()) break;
            ++pages;
            EXPECT_LT(page.frame, PAGE_FRAME_BYTES);
            for (const auto& [id, at] : page.rows) EXPECT_TRUE(seen.insert(id).second) << "twice: " << id;
            before = page.rows.front().second;
            ASSERT_LT(pages, 100);
        }
        EXPECT_EQ(seen, posted);
        EXPECT_GE(pages, 4);
    }
}

}  // namespace
}  // namespace orvane::server::test
