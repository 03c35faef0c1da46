// The pinned list and the events-since feeds read through their own indexes,
// whatever the size of the channel's history, on a fresh file and on one
// migrated from before the indexes (whose reactions learn their channel).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "server/channels/message_store.h"
#include "server/db/database.h"
#include "tests/support/statement_trace.h"
#include "tests/support/test_database.h"

namespace orvane::server::test {
namespace {

// Every step of SQLite's plan for `sql`, one line each.
std::string plan_of(Database& db, const std::string& sql) {
    Database::Statement st = db.prepare("EXPLAIN QUERY PLAN " + sql, false);
    std::string out;
    while (st.step()) out += st.col_text(3) + "\n";
    return out;
}

struct PlanCase {
    const char* reader;
    const char* index;  // the index its statement must search
    std::function<void(MessageStore&)> read;
};

// The plan of each statement the reader starts, in order.
std::vector<std::string> plans(Database& db, MessageStore& store, const PlanCase& c) {
    const StatementTrace trace = trace_statements(db, [&] { c.read(store); });
    std::vector<std::string> out;
    for (const std::string& sql : trace.texts) out.push_back(plan_of(db, sql));
    return out;
}

void fill(MessageStore& store, uint32_t user) {
    for (int i = 0; i < 50; ++i) {
        const uint64_t id = store.store_message(GENERAL, user, std::to_string(i), 1000 + i, 0, 0, 0, "");
        ASSERT_NE(id, 0u);
        ASSERT_TRUE(store.add_reaction(id, user, "thumbs_up", 2000 + i));
        if (i % 10 == 0) {
            ASSERT_TRUE(store.set_pinned(id, GENERAL, user));
        }
        if (i % 7 == 0) {
            ASSERT_TRUE(store.remove_reaction(id, user, "thumbs_up", 3000 + i));
        }
    }
}

const std::vector<PlanCase>& cases() {
    static const std::vector<PlanCase> list = {
        {"pinned list", "idx_messages_pinned", [](MessageStore& s) { (void)s.get_pinned(GENERAL); }},
        {"edits since", "idx_messages_channel_edited", [](MessageStore& s) { s.get_edits_since(GENERAL, 0, 0); }},
        {"deletes since", "idx_messages_channel_deleted",
         [](MessageStore& s) { s.get_deletes_since(GENERAL, 0, 0); }},
        {"reactions added since", "idx_message_reactions_channel_added",
         [](MessageStore& s) { s.get_reactions_added_since(GENERAL, 0, 0); }},
        {"reactions removed since", "idx_message_reactions_channel_removed",
         [](MessageStore& s) { s.get_reactions_removed_since(GENERAL, 0, 0); }},
    };
    return list;
}

// The first statement is the page's own; what follows it attaches extras by id.
void expect_index_plans(Database& db, MessageStore& store) {
    for (const PlanCase& c : cases()) {
        const std::vector<std::string> p = plans(db, store, c);
        ASSERT_FALSE(p.empty()) << c.reader;
        std::string searched = "INDEX ";
        searched += c.index;
        searched += " (channel_id=?";
        EXPECT_NE(p.front().find(searched), std::string::npos)
            << c.reader << ":\n" << p.front();
        for (const char* table : {"SCAN m ", "SCAN messages", "SCAN message_reactions"})
            EXPECT_EQ(p.front().find(table), std::string::npos) << c.reader << ":\n" << p.front();
        EXPECT_EQ(p.front().find("TEMP B-TREE"), std::string::npos) << c.reader << ":\n" << p.front();
    }
}

TEST(PageIndexes, PinnedListAndEventFeedsSearchTheirIndex) {
    TestDatabase tdb;
    ASSERT_TRUE(tdb.ready());
    MessageStore store(tdb.db());
    fill(store, tdb.add_user("ann"));
    expect_index_plans(tdb.db(), store);

    // The reaction feeds still answer what they did through the join.
    EXPECT_EQ(store.get_reactions_added_since(GENERAL, 2040, 0).size(), 7u);  // 2041..2049 less 2042, 2049
    EXPECT_EQ(store.get_reactions_removed_since(GENERAL, 0, 0).size(), 8u);   // 0, 7, ..., 49
    EXPECT_EQ(store.get_reactions_added_since(GENERAL + 1, 0, 0).size(), 0u);
    EXPECT_EQ(store.get_pinned(GENERAL)->size(), 5u);
}

TEST(PageIndexes, OlderFileGainsTheIndexesAndItsReactionsTheirChannel) {
    TempDir dir;
    const std::string path = dir.file("old.db");
    uint32_t user = 0;
    {
        Database db;
        ASSERT_TRUE(open_and_init(db, path));
        user = add_user(db, "ann");
        MessageStore store(db);
        for (int i = 0; i < 4; ++i) {
            const uint64_t id = store.store_message(GENERAL, user, "m", 1000 + i, 0, 0, 0, "");
            ASSERT_TRUE(store.add_reaction(id, user, "thumbs_up", 2000 + i));
        }
        ASSERT_TRUE(store.set_pinned(1, GENERAL, user));
        // Back to the layout before the indexes: no channel on a reaction.
        ASSERT_TRUE(db.execute(
            "DROP INDEX idx_messages_pinned; DROP INDEX idx_message_reactions_channel_added;"
            "DROP INDEX idx_message_reactions_channel_removed;"
            "ALTER TABLE message_reactions DROP COLUMN channel_id;"
            "DELETE FROM server_settings WHERE key = 'message_reactions_channel_filled'"));
    }
    Database db;
    ASSERT_TRUE(open_and_init(db, path));
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM message_reactions WHERE channel_id = 1"), 4);
    MessageStore store(db);
    EXPECT_EQ(store.get_reactions_added_since(GENERAL, 0, 0).size(), 4u);
    // A reaction added after the upgrade is written with its channel.
    ASSERT_TRUE(store.add_reaction(2, user, "smile", 3000));
    EXPECT_EQ(scalar(db, "SELECT channel_id FROM message_reactions WHERE emoji_id = 'smile'"), 1);
    expect_index_plans(db, store);
}

}  // namespace
}  // namespace orvane::server::test
