/*
 * Checks what initializing the schema does to a database file: a fresh file gets exactly the
 * tables, columns, indexes and triggers listed by the schema definitions, plus the seed rows. A
 * second start changes nothing, and seeded rights are granted only once while required seed rows
 * come back if deleted. Deletes cascade along the schema's foreign keys. Each test opens its own
 * file in a TempDir through open_and_init. Expectations compare captured console output, single
 * values read with scalar or text, and sets of names read from sqlite_master by names_of.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "server/db/database.h"
#include "server/db/schema.h"
#include "tests/support/test_database.h"

namespace orvane::server {
namespace {

using test::scalar;
using test::TempDir;
using test::text;

// Collects the names of every sqlite_master object of one type ("table", "index" or "trigger")
// into a sorted set, so whole schemas compare with one equality. The LIKE filter drops objects
// SQLite creates for itself.
std::set<std::string> names_of(Database& db, const std::string& type) {
    std::set<std::string> out;
    Database::Statement st = db.prepare(
        "SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%'");
    st.bind_text(1, type);
    while (st.step()) out.insert(st.col_text(0));
    return out;
}

TEST(Schema, FreshFileHasEveryListedObjectAndSeed) {
    TempDir dir;
    Database db;
    // The printed lines are the only sign of which migrations and seeding steps ran, so stdout is
    // captured around the open.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(test::open_and_init(db, dir.file("fresh.db")));
    std::string out = testing::internal::GetCapturedStdout();
    // A new @everyone row already holds the pin right: nothing to migrate.
    EXPECT_EQ(out.find("PIN_MESSAGES"), std::string::npos);
    EXPECT_NE(out.find("[DB] Schema version set to 2\n"), std::string::npos);
    EXPECT_NE(out.find("[DB] Schema initialized\n"), std::string::npos);

    // Tables: every listed one (with its columns in order), the two full-text
    // tables and their shadow tables, nothing else.
    std::set<std::string> expected_tables;
    for (const TableDef& t : schema_tables()) {
        expected_tables.insert(t.name);
        std::vector<std::string> want, got;
        for (const ColumnDef& c : t.columns) want.push_back(c.name);
        Database::Statement info = db.prepare(std::string("PRAGMA table_info(") + t.name + ")", false);
        while (info.step()) got.push_back(info.col_text(1));
        EXPECT_EQ(got, want) << t.name;
    }
    for (const FtsTableDef& f : schema_fts_tables()) {
        expected_tables.insert(f.name);
        // Each full-text table is expected to have exactly these four shadow tables. Any other
        // shadow table would break the set equality below.
        for (const char* shadow : {"_data", "_idx", "_docsize", "_config"})
            expected_tables.insert(std::string(f.name) + shadow);
    }
    EXPECT_EQ(names_of(db, "table"), expected_tables);
    // Each full-text table counts as itself plus four shadows, so two of them add 2 × 5 = 10,
    // giving 53 + 10 = 63 names.
    EXPECT_EQ(expected_tables.size(), 53u + 2u * 5u);  // 28 base + 25 later tables + FTS

    std::set<std::string> indexes, triggers;
    for (const IndexDef& i : schema_indexes()) indexes.insert(i.name);
    for (const TriggerDef& t : schema_triggers()) triggers.insert(t.name);
    std::set<std::string> got_indexes;
    for (const std::string& n : names_of(db, "index")) {
        // Indexes SQLite builds for UNIQUE or PRIMARY KEY constraints are not in schema_indexes,
        // so only named indexes are compared.
        if (n.rfind("sqlite_autoindex", 0) != 0) got_indexes.insert(n);
    }
    EXPECT_EQ(got_indexes, indexes);
    EXPECT_EQ(names_of(db, "trigger"), triggers);

    // Seeds.
    struct Row { const char* sql; const char* want; };
    // Each query joins a row's columns with '|', so one text comparison checks the whole seed row.
    // The @everyone total works out as 418491879455 + 549755813888 (2^39) = 968247693343.
    const Row rows[] = {
        {"SELECT name || '|' || permissions || '|' || color || '|' || position FROM roles WHERE id = 1",
         "@everyone|968247693343|#FFFFFF|0"},  // 418491879455 plus bit 39
        {"SELECT name || '|' || permissions || '|' || color || '|' || position FROM roles WHERE id = 2",
         "Admin|2147483648|#FF4444|100"},
        {"SELECT name || '|' || type || '|' || COALESCE(created_by, 'null') || '|' || created_at "
         "FROM channels WHERE id = 1", "general|0|null|0"},
        {"SELECT name || '|' || type || '|' || COALESCE(created_by, 'null') || '|' || created_at "
         "FROM channels WHERE id = 2", "voice-general|1|null|0"},
        {"SELECT value FROM server_settings WHERE key = 'owner_user_id'", "1"},
        {"SELECT value FROM server_settings WHERE key = 'media_purged_marked'", "1"},
        {"SELECT group_concat(version) FROM schema_version", "2"},
        {"SELECT COUNT(*) FROM roles", "2"},
        {"SELECT COUNT(*) FROM channels", "2"},
        {"SELECT COUNT(*) FROM user_roles", "0"},
        {"SELECT COUNT(*) FROM users", "0"},
    };
    for (const Row& r : rows) EXPECT_EQ(text(db, r.sql), r.want) << r.sql;
    EXPECT_EQ(db.get_schema_version(), 2);
}

// Rows added between the two starts (a user, a message, a media row) must survive a restart
// untouched, and the restart must print no migration.
TEST(Schema, SecondStartChangesNothingAndPrintsNoMigration) {
    TempDir dir;
    std::string path = dir.file("twice.db");
    std::string before;
    {
        Database db;
        ASSERT_TRUE(test::open_and_init(db, path));
        ASSERT_TRUE(db.execute(
            "INSERT INTO users (id, username, password_hash, created_at) VALUES (1, 'a', 'h', 1);"
            "INSERT INTO messages (channel_id, user_id, content, timestamp) VALUES (1, 1, 'hi', 1);"
            "INSERT INTO media (filename, stored_path, mime_type, size_bytes, uploader_id, "
            "uploaded_at, is_encrypted, thumbnail) VALUES ('f', 'p', 'image/png', 1, 1, 1, 0, x'01')"));
        // The snapshot is taken after this call, so the role grant it makes is part of the
        // baseline rather than a difference after reopening.
        ASSERT_TRUE(db.init_schema());  // grants the first account's roles
        before = test::snapshot(db);
    }
    Database db;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(test::open_and_init(db, path));
    ASSERT_TRUE(db.init_schema());
    std::string out = testing::internal::GetCapturedStdout();
    // "Schema initialized" appears twice, once from open_and_init and once from the explicit
    // init_schema call. No version or migration line may appear between them.
    EXPECT_EQ(out, "[DB] Opened database: " + path + "\n[DB] Schema initialized\n"
                   "[DB] Schema initialized\n");
    // An equal snapshot shows that neither initialization on the reopened file inserted, updated
    // or deleted anything.
    EXPECT_EQ(test::snapshot(db), before);
}

// Rights granted once and seed rows that must exist behave differently across restarts, and this
// test separates the two.
TEST(Schema, RightsAreGrantedOnceButRequiredRowsReturn) {
    TempDir dir;
    std::string path = dir.file("rights.db");
    auto start = [&](Database& db) { ASSERT_TRUE(test::open_and_init(db, path)); };
    {
        Database db;
        start(db);
        // The first account registers while the server runs.
        ASSERT_TRUE(db.execute(
            "INSERT INTO users (id, username, password_hash, created_at) VALUES (1, 'a', 'h', 1)"));
    }
    {
        Database db;
        start(db);  // next start: account 1 joins @everyone and Admin
        EXPECT_EQ(text(db, "SELECT group_concat(role_id) FROM user_roles WHERE user_id = 1"), "1,2");
        // An administrator takes Admin and the pin right away and deletes
        // the seeded channels and role 2.
        ASSERT_TRUE(db.execute(
            "DELETE FROM user_roles WHERE user_id = 1 AND role_id = 2;"
            "UPDATE roles SET permissions = permissions & ~549755813888, name = 'all' WHERE id = 1;"
            "DELETE FROM roles WHERE id = 2;"
            "DELETE FROM channels WHERE id IN (1, 2);"));
    }
    Database db;
    testing::internal::CaptureStdout();
    start(db);
    std::string out = testing::internal::GetCapturedStdout();
    // The pin grant is already recorded, so no migration message appears even though @everyone now
    // lacks the bit.
    EXPECT_EQ(out.find("PIN_MESSAGES"), std::string::npos);
    // Role 2 is recreated below, but account 1's removed Admin membership is not restored; only
    // @everyone (role 1) remains.
    EXPECT_EQ(text(db, "SELECT group_concat(role_id) FROM user_roles WHERE user_id = 1"), "1");
    EXPECT_EQ(text(db, "SELECT name || '|' || permissions FROM roles WHERE id = 1"),
              "all|418491879455");  // kept as the administrator left it
    EXPECT_EQ(text(db, "SELECT name || '|' || permissions FROM roles WHERE id = 2"),
              "Admin|2147483648");
    // Both deleted seed channels are recreated with their seed names, in id order.
    EXPECT_EQ(text(db, "SELECT group_concat(name) FROM channels ORDER BY id"),
              "general,voice-general");

    // A deleted @everyone comes back with its default rights, pin included,
    // although the once-only pin grant has long been recorded.
    ASSERT_TRUE(db.execute("DELETE FROM roles WHERE id = 1"));
    Database again;
    start(again);
    // A recreated @everyone takes the full seed value, 968247693343, which includes bit 39.
    EXPECT_EQ(text(again, "SELECT name || '|' || permissions FROM roles WHERE id = 1"), "@everyone|968247693343");
}

TEST(Schema, DeletesCascadeWhereTheSchemaSaysSo) {
    TempDir dir;
    Database db;
    ASSERT_TRUE(test::open_and_init(db, dir.file("cascade.db")));
    // A small graph: message 101 replies to 100, and channel 10 holds message 200 with a thread, a
    // poll and its option, a read marker, a scheduled message, a member and a mute. Both messages
    // link the same media row.
    ASSERT_TRUE(db.execute(R"SQL(
        INSERT INTO users (id, username, password_hash, created_at) VALUES (1, 'a', 'h', 1), (2, 'b', 'h', 1);
        INSERT INTO channels (id, name, created_at) VALUES (10, 'doomed', 1);
        INSERT INTO media (id, filename, stored_path, mime_type, size_bytes, uploader_id, uploaded_at)
            VALUES (1, 'f', 'p', 'image/png', 1, 1, 1);
        INSERT INTO messages (id, channel_id, user_id, content, timestamp) VALUES
            (100, 1, 1, 'parent text', 1), (101, 1, 2, 'reply text', 2), (200, 10, 1, 'in doomed', 3);
        UPDATE messages SET reply_to_id = 100 WHERE id = 101;
        INSERT INTO message_attachments (message_id, media_id) VALUES (100, 1), (200, 1);
        INSERT INTO message_reactions (message_id, user_id, emoji_id, created_at) VALUES (100, 2, 'x', 1);
        INSERT INTO message_signatures (message_id, public_key, signature, signed_at) VALUES (100, x'01', x'02', 1);
        INSERT INTO threads (id, channel_id, parent_message_id, title, creator_id, created_at, last_activity_at)
            VALUES (1, 1, 100, 't', 1, 1, 1), (2, 10, 200, 't', 1, 1, 1);
        INSERT INTO thread_messages (thread_id, user_id, content, timestamp) VALUES (1, 1, 'in thread', 1);
        INSERT INTO polls (id, message_id, channel_id, creator_id, question, created_at) VALUES (1, 200, 10, 1, 'q', 1);
        INSERT INTO poll_options (poll_id, idx, text) VALUES (1, 0, 'o');
        INSERT INTO channel_read_markers VALUES (1, 10, 200, 1);
        INSERT INTO scheduled_messages (channel_id, user_id, send_at, created_at) VALUES (10, 1, 5, 1);
        INSERT INTO channel_members (channel_id, user_id) VALUES (10, 2);
        INSERT INTO user_channel_mutes VALUES (2, 10, 'none', 1);
    )SQL"));
    // New rows reach the search indexes as their stores send them, once per pass.
    ASSERT_TRUE(db.execute("INSERT INTO messages_fts(rowid, content) SELECT id, content FROM messages; "
                           "INSERT INTO thread_messages_fts(rowid, content) SELECT id, content FROM thread_messages"));

    // Deleting channel 10 must remove every row that refers to it, including rows that refer to
    // its message 200, such as the attachment.
    ASSERT_TRUE(db.execute("DELETE FROM channels WHERE id = 10"));
    const char* gone_with_channel[] = {
        "SELECT COUNT(*) FROM messages WHERE channel_id = 10",
        "SELECT COUNT(*) FROM message_attachments WHERE message_id = 200",
        "SELECT COUNT(*) FROM threads WHERE id = 2",
        "SELECT COUNT(*) FROM polls", "SELECT COUNT(*) FROM poll_options",
        "SELECT COUNT(*) FROM channel_read_markers", "SELECT COUNT(*) FROM scheduled_messages",
        "SELECT COUNT(*) FROM channel_members", "SELECT COUNT(*) FROM user_channel_mutes",
    };
    for (const char* sql : gone_with_channel) EXPECT_EQ(scalar(db, sql), 0) << sql;

    // Deleting message 100 removes its attachment, reaction, signature and thread 1 with that
    // thread's messages. Its search entry for "parent" also disappears without the test deleting
    // it.
    ASSERT_TRUE(db.execute("DELETE FROM messages WHERE id = 100"));
    const char* gone_with_message[] = {
        "SELECT COUNT(*) FROM message_attachments", "SELECT COUNT(*) FROM message_reactions",
        "SELECT COUNT(*) FROM message_signatures", "SELECT COUNT(*) FROM threads",
        "SELECT COUNT(*) FROM thread_messages",
        "SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH 'parent'",
    };
    for (const char* sql : gone_with_message) EXPECT_EQ(scalar(db, sql), 0) << sql;
    // The reply outlives its parent, with its link cleared to NULL instead of being deleted.
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM messages WHERE id = 101 AND reply_to_id IS NULL"), 1);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM media"), 1);  // files outlive their links

    // A user still referenced without a cascade cannot be deleted.
    testing::internal::CaptureStderr();
    // User 2 still authors message 101. The delete returns false, and SQLite's foreign-key error
    // appears on the captured stderr.
    EXPECT_FALSE(db.execute("DELETE FROM users WHERE id = 2"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("FOREIGN KEY constraint failed"),
              std::string::npos);
}

}  // namespace
}  // namespace orvane::server
