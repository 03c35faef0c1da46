// The poll store on a real file: what a write stores is what the readers give
// back, field by field, and expiry picks exactly the open polls that are due.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/channels/poll_store.h"
#include "tests/support/test_database.h"

namespace orvane::server::test {
namespace {

constexpr uint32_t GENERAL = 1;  // made by the base script

class PollStore : public ::testing::Test {
protected:
    // Adds ann and bob straight into the users table with a placeholder hash, then reads back the
    // ids the database gave them.
    void SetUp() override {
        ASSERT_TRUE(tdb.ready());
        for (const char* name : {"ann", "bob"}) {
            ASSERT_TRUE(db().execute(("INSERT INTO users (username, password_hash, created_at) VALUES ('" +
                                      std::string(name) + "', 'x', 0)")
                                         .c_str()));
        }
        ann = static_cast<uint32_t>(scalar(db(), "SELECT id FROM users WHERE username = 'ann'"));
        bob = static_cast<uint32_t>(scalar(db(), "SELECT id FROM users WHERE username = 'bob'"));
    }
    Database& db() { return tdb.db(); }
    // Every poll here is ann's, in GENERAL, with options "a", "b" and "c"; the expiry goes to
    // insert_poll directly, and the record's own duration stays 0.
    uint64_t add(uint64_t message, bool anonymous, bool multi, int64_t expires_at) {
        const PollCreate p{GENERAL, "lunch?", {"a", "b", "c"}, anonymous, multi, 0};
        return channels::insert_poll(db(), message, ann, p, expires_at, 1000);
    }
    static std::vector<uint16_t> counts(const std::vector<PollOption>& options) {
        std::vector<uint16_t> out;
        for (const PollOption& o : options) out.push_back(o.vote_count);
        return out;
    }

    TestDatabase tdb;
    uint32_t ann = 0, bob = 0;
};

TEST_F(PollStore, RowsReadBackAsWritten) {
    const uint64_t first = add(70, true, false, 5000);
    const uint64_t second = add(71, false, true, 0);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);

    struct Case {
        std::optional<channels::PollRow> row;
        uint64_t id, message;
        bool anonymous, multi;
    };
    // The two rows come from different lookups, by poll id and by message id, and each must return
    // every field as written.
    for (const Case& c : {Case{channels::find_poll(db(), first), first, 70, true, false},
                          Case{channels::poll_of_message(db(), 71), second, 71, false, true}}) {
        SCOPED_TRACE(c.id);
        ASSERT_TRUE(c.row.has_value());
        EXPECT_EQ(c.row->id, c.id);
        EXPECT_EQ(c.row->message_id, c.message);
        EXPECT_EQ(c.row->channel_id, GENERAL);
        EXPECT_EQ(c.row->creator_id, ann);
        EXPECT_EQ(c.row->anonymous, c.anonymous);
        EXPECT_EQ(c.row->multi_select, c.multi);
        EXPECT_FALSE(c.row->closed);
    }
    // Lookups with no match return an empty optional, not a default row.
    EXPECT_FALSE(channels::find_poll(db(), second + 1).has_value());
    EXPECT_FALSE(channels::poll_of_message(db(), 72).has_value());

    const auto options = channels::poll_results(db(), second, false);
    ASSERT_EQ(options.size(), 3u);
    // Options come back ordered by index, and each index matches its text.
    for (uint8_t i = 0; i < 3; ++i) {
        EXPECT_EQ(options[i].index, i);
        EXPECT_EQ(options[i].text, std::string(1, static_cast<char>('a' + i)));
    }
}

TEST_F(PollStore, VotesAddRemoveAndClear) {
    const uint64_t poll = add(70, false, true, 0);
    ASSERT_TRUE(channels::add_vote(db(), poll, 0, ann, 2000));
    // Voting again for the same option succeeds but stores no second row, so option 0 still counts
    // one vote.
    ASSERT_TRUE(channels::add_vote(db(), poll, 0, ann, 2001));  // kept once
    ASSERT_TRUE(channels::add_vote(db(), poll, 2, ann, 2002));
    ASSERT_TRUE(channels::add_vote(db(), poll, 2, bob, 2003));
    auto results = channels::poll_results(db(), poll, false);
    // ann on options 0 and 2 and bob on 2 give {1, 0, 2}; option 2 lists its voters as ann, then
    // bob.
    EXPECT_EQ(counts(results), (std::vector<uint16_t>{1, 0, 2}));
    EXPECT_EQ(results[2].voter_ids, (std::vector<uint32_t>{ann, bob}));

    // remove_vote drops a single option, while clear_votes drops every vote one user has in the
    // poll.
    ASSERT_TRUE(channels::remove_vote(db(), poll, 2, bob));
    EXPECT_EQ(counts(channels::poll_results(db(), poll, false)), (std::vector<uint16_t>{1, 0, 1}));
    ASSERT_TRUE(channels::clear_votes(db(), poll, ann));
    EXPECT_EQ(counts(channels::poll_results(db(), poll, false)), (std::vector<uint16_t>{0, 0, 0}));
}

TEST_F(PollStore, DueAreTheOpenPollsExpiredByNow) {
    const uint64_t soon = add(70, false, false, 5000);
    // An expires_at of 0 never makes a poll due, at any time.
    add(71, false, false, 0);  // never expires
    const uint64_t later = add(72, false, false, 9000);

    // The bound is inclusive: at 4999 nothing is due, and at 5000 the poll expiring at 5000 is.
    EXPECT_TRUE(channels::due_polls(db(), 4999).empty());
    const auto due = channels::due_polls(db(), 5000);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].id, soon);
    EXPECT_EQ(due[0].message_id, 70u);

    // Once closed, a poll is never due again, so at 9000 only the later poll is returned.
    ASSERT_TRUE(channels::mark_poll_closed(db(), soon));
    EXPECT_TRUE(channels::find_poll(db(), soon)->closed);
    const auto next = channels::due_polls(db(), 9000);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].id, later);
}

}  // namespace
}  // namespace orvane::server::test
