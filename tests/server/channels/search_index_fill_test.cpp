// The search indexes filled once per pass: whatever a pass does to new and
// old rows, in any order, each commit leaves both indexes exact (FTS5's own
// checks) and a search finds exactly the live texts. A model of the live rows
// is kept beside the real stores and compared after every pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "server/channels/channel_manager.h"
#include "server/channels/message_store.h"
#include "server/channels/thread_manager.h"
#include "server/db/pass_transaction.h"
#include "server/net/connection_manager.h"
#include "tests/support/test_database.h"

namespace orvane::server::test {
namespace {

class SearchIndexFillTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tdb.ready());
        user = tdb.add_user("ann");
        ASSERT_TRUE(channels.load_from_db());
    }

    // One pass of operations, each a letter:
    //   i post in the general channel      j post in a side channel
    //   e edit the newest live post        d soft-delete the newest live post
    //   p purge the general channel        x retention: every post so far
    //   c delete the side channel          t post in a thread (made on demand)
    //   T edit the newest thread post      D delete the newest thread post
    //   X delete the thread
    // With `batched` false the operations run with no pass, each write
    // committing on its own.
    void pass(const std::string& ops, bool batched = true) {
        std::optional<PassTransaction> p;
        if (batched) p.emplace(tdb.db(), connections);
        for (char op : ops) apply(op);
        if (p) {
            EXPECT_TRUE(p->commit()) << ops;
        }
    }

    void apply(char op) {
        std::string word = std::to_string(++clock);
        word.insert(0, 1, 'w').append(" common");
        switch (op) {
        case 'i': post(GENERAL, word); break;
        case 'j': post(side(), word); break;
        case 'e':
            if (auto id = newest(live)) {
                ASSERT_TRUE(messages.edit_message(*id, "edited " + word, clock));
                live[*id].text = "edited " + word;
            }
            break;
        case 'd':
            if (auto id = newest(live)) {
                ASSERT_TRUE(messages.delete_message(*id, clock));
                live.erase(*id);
            }
            break;
        case 'p':
            ASSERT_TRUE(messages.purge_channel(GENERAL));
            std::erase_if(live, [](const auto& m) { return m.second.channel == GENERAL; });
            thread_gone();
            break;
        case 'x':
            messages.delete_messages_before(clock + 1);
            live.clear();
            thread_gone();
            break;
        case 'c':
            if (side_ != 0) {
                ASSERT_TRUE(channels.delete_channel(side_));
                std::erase_if(live, [this](const auto& m) { return m.second.channel == side_; });
                side_ = 0;
            }
            break;
        case 't': {
            const uint64_t id = threads.store_message(thread(), user, word, clock, 0);
            ASSERT_NE(id, 0u);
            thread_live[id] = word;
            break;
        }
        case 'T':
            if (!thread_live.empty()) {
                const uint64_t id = thread_live.rbegin()->first;
                ASSERT_TRUE(threads.edit_message(id, "edited " + word, clock));
                thread_live[id] = "edited " + word;
            }
            break;
        case 'D':
            if (!thread_live.empty()) {
                ASSERT_TRUE(threads.delete_message(thread_live.rbegin()->first));
                thread_live.erase(thread_live.rbegin()->first);
            }
            break;
        case 'X':
            if (thread_ != 0) {
                ASSERT_TRUE(threads.delete_thread(thread_));
                thread_gone();
            }
            break;
        default: FAIL() << "unknown operation " << op;
        }
    }

    // Both indexes pass FTS5's checks and answer with exactly the live rows.
    void expect_exact(const std::string& what) {
        EXPECT_TRUE(message_index_exact(tdb.db())) << what;
        EXPECT_TRUE(thread_index_exact(tdb.db())) << what;
        std::set<std::string> want, want_threads;
        for (const auto& [id, m] : live) want.insert(std::to_string(id) + ":" + m.text);
        for (const auto& [id, t] : thread_live) want_threads.insert(std::to_string(id) + ":" + t);
        EXPECT_EQ(found("messages"), want) << what;
        EXPECT_EQ(found("thread_messages"), want_threads) << what;
        // The store's own search over the general channel agrees.
        std::set<uint64_t> general, hits;
        for (const auto& [id, m] : live)
            if (m.channel == GENERAL) general.insert(id);
        auto answer = messages.search(MessageStore::search_phrase("common"), GENERAL, {}, 100);
        ASSERT_TRUE(answer) << what;
        for (const auto& m : *answer) hits.insert(m.message_id);
        EXPECT_EQ(hits, general) << what;
    }

    std::set<std::string> found(const std::string& table) {
        std::set<std::string> out;
        std::string error;
        for (const std::string& row :
             query_column(tdb.db().handle(),
                          "SELECT f.rowid || ':' || t.content FROM " + table + "_fts f JOIN " + table +
                              " t ON t.id = f.rowid WHERE " + table + "_fts MATCH 'common'",
                          error))
            out.insert(row);
        EXPECT_EQ(error, "");
        return out;
    }

    struct Live {
        uint32_t channel = 0;
        std::string text;
    };

    void post(uint32_t channel, const std::string& text) {
        const uint64_t id = messages.store_message(channel, user, text, clock, 0, 0, 0, "");
        ASSERT_NE(id, 0u);
        live[id] = {channel, text};
    }
    uint32_t side() {
        if (side_ == 0) side_ = channels.create_channel("side" + std::to_string(clock), ChannelType::Text, user, false).channel.id;
        EXPECT_NE(side_, 0u);
        return side_;
    }
    // The thread hangs on a post of its own in the general channel.
    uint64_t thread() {
        if (thread_ != 0) return thread_;
        const std::string text = "parent" + std::to_string(clock) + " common";
        post(GENERAL, text);
        parent_ = live.rbegin()->first;
        thread_ = threads.create_thread(GENERAL, parent_, "t", user, false, clock);
        EXPECT_NE(thread_, 0u);
        return thread_;
    }
    void thread_gone() {
        thread_live.clear();
        thread_ = 0;
    }
    static std::optional<uint64_t> newest(const std::map<uint64_t, Live>& rows) {
        if (rows.empty()) return std::nullopt;
        return rows.rbegin()->first;
    }

    TestDatabase tdb;
    ConnectionManager connections;
    MessageStore messages{tdb.db()};
    ThreadManager threads{tdb.db()};
    ChannelManager channels{tdb.db()};
    uint32_t user = 0;
    int64_t clock = 1000;
    uint32_t side_ = 0;
    uint64_t thread_ = 0, parent_ = 0;
    std::map<uint64_t, Live> live;
    std::map<uint64_t, std::string> thread_live;
};

TEST_F(SearchIndexFillTest, EveryPassLeavesTheIndexesExact) {
    // Each case is a run of passes; the cases follow one another on one file.
    const std::vector<std::vector<std::string>> cases = {
        {"iii", "i"},
        {"iie", "e", "ie"},
        {"iid", "d", "id", "ide"},
        {"ii", "ed", "iedi"},
        {"iip", "i", "ip", "pi"},
        {"iix", "ii", "ix", "xi"},
        {"jij", "c", "jjc", "cj"},
        {"ttT", "tD", "TtD", "tX", "t", "Xt"},
        {"tt", "p", "tti", "tp", "ttx"},
        {"ijtedTD", "tjXi", "iepjtcx", "t"},
    };
    for (const auto& passes : cases) {
        std::string so_far;
        for (const std::string& ops : passes) {
            so_far += "[" + ops + "]";
            pass(ops);
            expect_exact(so_far);
        }
        // The same ops without a pass: each write commits on its own.
        for (const std::string& ops : passes) {
            so_far += "<" + ops + ">";
            pass(ops, false);
            expect_exact(so_far);
        }
        if (HasFailure()) return;
    }
}

TEST_F(SearchIndexFillTest, ChangesInEveryOrderAfterNewRowsInOnePass) {
    std::string ops = "deDTxp";
    std::sort(ops.begin(), ops.end());
    do {
        pass("iitt" + ops);
        expect_exact(ops);
        if (HasFailure()) return;
    } while (std::next_permutation(ops.begin(), ops.end()));
}

// A savepoint that rolls back after a fill ran inside it would take the
// index entries of rows written before it: the whole batch goes instead.
TEST_F(SearchIndexFillTest, SavepointRolledBackAfterAFillLosesTheBatch) {
    pass("ii");
    const auto before = live;
    {
        PassTransaction p(tdb.db(), connections);
        post(GENERAL, "lost one common");
        {
            Transaction tx(tdb.db());
            ASSERT_TRUE(messages.edit_message(live.begin()->first, "lost edit common", 1));
        }  // rolled back
        EXPECT_FALSE(p.commit());
    }
    live = before;
    expect_exact("after the lost batch");
    pass("ie");
    expect_exact("the next pass");
}

// Under sustained posting FTS5 would merge its segments inside a commit by
// itself, rewriting hundreds of pages in one pass now and then; the fill's
// own merge steps keep every pass's writes small and the index whole.
TEST_F(SearchIndexFillTest, MergeWorkPerPassStaysBounded) {
    sqlite3* raw = tdb.db().handle();
    int current = 0, high = 0;
    int most = 0;  // pages written by one pass's commit
    std::string text;
    for (int n = 0; n < 400; ++n) {
        text.clear();
        for (int w = 0; w < 400; ++w) text.append(1, 't').append(std::to_string(n * 400 + w)).append(1, ' ');
        text += "common";
        sqlite3_db_status(raw, SQLITE_DBSTATUS_CACHE_WRITE, &current, &high, 1);
        {
            PassTransaction p(tdb.db(), connections);
            post(GENERAL, text);
            ASSERT_TRUE(p.commit());
        }
        sqlite3_db_status(raw, SQLITE_DBSTATUS_CACHE_WRITE, &current, &high, 1);
        most = std::max(most, current);
    }
    EXPECT_LE(most, SearchIndexFill::MERGE_PAGES_PER_PASS * 2);
    EXPECT_TRUE(message_index_exact(tdb.db()));
}

}  // namespace
}  // namespace orvane::server::test
