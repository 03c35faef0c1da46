/*
 * Tests schema setup and migration on files that start in an early layout. The early file is built
 * with foreign keys off and its rows are recorded as quoted text. It is then opened and
 * initialised to check that every row survived, that the columns match schema_tables(), that media
 * lost its channel key, that the rights were updated and that a second start changes nothing.
 * Other tests make a migration step fail and check that init_schema reports which step failed and
 * keeps what that failure rolled back. The last three drive message churn across restarts, repair
 * an index that old triggers left wrong, and drop the old insert triggers, checking each time that
 * the full-text indexes stay exact.
 */
#include <gtest/gtest.h>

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

// A file as an early version left it: base tables without later columns,
// media still carrying the foreign key from channel_id, a half-grown webhooks
// table, no search index, role 1 without the pin right.
constexpr const char* OLD_LAYOUT = R"SQL(
CREATE TABLE users (id INTEGER PRIMARY KEY AUTOINCREMENT, username TEXT UNIQUE NOT NULL,
    password_hash TEXT NOT NULL, created_at INTEGER NOT NULL);
CREATE TABLE channels (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,
    type INTEGER NOT NULL DEFAULT 0, created_by INTEGER, created_at INTEGER NOT NULL);
CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT,
    channel_id INTEGER NOT NULL REFERENCES channels(id) ON DELETE CASCADE,
    user_id INTEGER NOT NULL REFERENCES users(id), content TEXT NOT NULL, timestamp INTEGER NOT NULL);
CREATE TABLE media (id INTEGER PRIMARY KEY AUTOINCREMENT, filename TEXT NOT NULL,
    stored_path TEXT NOT NULL, mime_type TEXT NOT NULL, size_bytes INTEGER NOT NULL,
    uploader_id INTEGER NOT NULL REFERENCES users(id),
    channel_id INTEGER NOT NULL DEFAULT 0 REFERENCES channels(id),
    checksum TEXT, uploaded_at INTEGER NOT NULL);
CREATE INDEX idx_media_channel ON media(channel_id);
CREATE TABLE message_attachments (id INTEGER PRIMARY KEY AUTOINCREMENT,
    message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
    media_id INTEGER NOT NULL REFERENCES media(id));
CREATE TABLE roles (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE,
    permissions INTEGER NOT NULL DEFAULT 0, color TEXT DEFAULT '#FFFFFF', position INTEGER NOT NULL DEFAULT 0);
CREATE TABLE user_roles (user_id INTEGER NOT NULL REFERENCES users(id),
    role_id INTEGER NOT NULL REFERENCES roles(id) ON DELETE CASCADE, PRIMARY KEY(user_id, role_id));
CREATE TABLE webhooks (id INTEGER PRIMARY KEY AUTOINCREMENT, channel_id INTEGER NOT NULL,
    name TEXT NOT NULL, token_hash TEXT NOT NULL, created_by INTEGER NOT NULL,
    created_at INTEGER NOT NULL, last_used_at INTEGER DEFAULT 0);

INSERT INTO users VALUES (1, 'owner', 'hash1', 1000), (2, 'bob', 'hash2', 2000);
INSERT INTO channels VALUES (1, 'general', 0, NULL, 0), (5, 'old-room', 0, 1, 3000);
INSERT INTO messages VALUES (1, 1, 1, 'hello apples', 10), (2, 5, 2, 'bananas here', 20),
    (3, 5, 1, 'cherries', 30);
INSERT INTO media VALUES (1, 'a.png', 'm/1', 'image/png', 10, 1, 5, 'c1', 100),
    (2, 'b.txt', 'm/2', 'text/plain', 20, 2, 0, NULL, 200),
    (7, 'gone', 'm/7', 'text/plain', 1, 2, 0, NULL, 300);
DELETE FROM media WHERE id = 7;
INSERT INTO message_attachments VALUES (1, 2, 1), (2, 3, 2);
INSERT INTO roles VALUES (1, '@everyone', 418491879455, '#FFFFFF', 0), (2, 'Admin', 2147483648, '#FF4444', 100),
    (3, 'Helpers', 5, '#00FF00', 10);
INSERT INTO user_roles VALUES (1, 1), (2, 3);
INSERT INTO webhooks VALUES (1, 5, 'hook', 'th', 1, 50, 60);
)SQL";

// Pairs a table with the columns it had before migration, so rows are compared only on those
// columns; added columns would otherwise change the text.
struct OldRows {
    const char* table;
    const char* columns;  // the columns the old layout had
};
// roles leaves out permissions because the migration changes that value for role 1; it is checked
// on its own later.
const OldRows OLD_TABLES[] = {
    {"users", "id, username, password_hash, created_at"},
    {"channels", "id, name, type, created_by, created_at"},
    {"messages", "id, channel_id, user_id, content, timestamp"},
    {"media", "id, filename, stored_path, mime_type, size_bytes, uploader_id, channel_id, checksum, uploaded_at"},
    {"message_attachments", "id, message_id, media_id"},
    {"roles", "id, name, color, position"},
    {"user_roles", "user_id, role_id"},
    {"webhooks", "id, channel_id, name, token_hash, created_by, created_at, last_used_at"},
};

// Builds one SELECT that joins quote() of each listed column with '|', so each row becomes one
// line that keeps its types apart (NULL, 'x', 5) and can be searched for as text. For example,
// "id, name" gives quote(id) || '|' || quote(name), and the row (1, 'general') reads as
// 1|'general'.
std::string rows_of(Database& db, const OldRows& t) {
    std::string out;
    std::string cols = t.columns, expr;
    // start <= size together with start = end + 2 stops the loop after the last column. For "a, b"
    // the second pass finds no separator, takes "b" up to the end, and moves start past the size.
    for (std::size_t start = 0; start <= cols.size();) {
        std::size_t end = cols.find(", ", start);
        if (end == std::string::npos) end = cols.size();
        if (!expr.empty()) expr += " || '|' || ";
        expr += "quote(" + cols.substr(start, end - start) + ")";
        start = end + 2;
    }
    // false keeps these one-off query texts out of the statement cache.
    Database::Statement st = db.prepare("SELECT " + expr + " FROM " + t.table + " ORDER BY rowid", false);
    while (st.step()) out += st.col_text(0) + "\n";
    return out;
}

// Writes the old layout with foreign keys off, since the seed media rows point at channel 0, which
// has no channels row. When asked, it records each table's rows before any migration runs. The
// Database closes on return, so the file is complete when the caller reopens it.
std::string build_old_file(TempDir& dir, std::vector<std::string>* old_rows) {
    std::string path = dir.file("old.db");
    Database db;
    // EXPECT and not ASSERT, because ASSERT can only be used in a function returning void.
    EXPECT_TRUE(db.open(path));
    EXPECT_TRUE(db.execute("PRAGMA foreign_keys=OFF"));
    EXPECT_TRUE(db.execute(OLD_LAYOUT));
    if (old_rows) {
        for (const OldRows& t : OLD_TABLES) old_rows->push_back(rows_of(db, t));
    }
    return path;
}

TEST(Migrations, OldLayoutIsUpgradedAndKeepsEveryRow) {
    TempDir dir;
    std::vector<std::string> before;
    std::string path = build_old_file(dir, &before);

    Database db;
    testing::internal::CaptureStdout();
    // open_and_init opens the file and runs init_schema; the migration messages go to stdout.
    ASSERT_TRUE(test::open_and_init(db, path));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[DB] Migrating media table: removing channel_id FK constraint\n"),
              std::string::npos);
    EXPECT_NE(out.find("[DB] Migrated @everyone role: added PIN_MESSAGES permission\n"),
              std::string::npos);
    EXPECT_NE(out.find("[DB] Schema version set to 2\n"), std::string::npos);

    // Every old row is still there, unchanged (seeds may have added rows).
    for (std::size_t i = 0; i < std::size(OLD_TABLES); ++i) {
        std::string now = rows_of(db, OLD_TABLES[i]);
        // Takes each recorded row up to and including its newline and requires that exact line to
        // appear in the table now. Including the newline keeps a row from matching a longer row
        // that merely starts with it.
        for (std::size_t start = 0, end; (end = before[i].find('\n', start)) != std::string::npos;
             start = end + 1) {
            std::string row = before[i].substr(start, end - start + 1);
            EXPECT_NE(now.find(row), std::string::npos) << OLD_TABLES[i].table << ": " << row;
        }
    }

    // Every table now has the current columns in the current order.
    for (const TableDef& t : schema_tables()) {
        std::vector<std::string> want, got;
        for (const ColumnDef& c : t.columns) want.push_back(c.name);
        // Column 1 of table_info is the column name, listed in table order.
        Database::Statement info = db.prepare(std::string("PRAGMA table_info(") + t.name + ")", false);
        while (info.step()) got.push_back(info.col_text(1));
        EXPECT_EQ(got, want) << t.name;
    }
    // Added columns carry their defaults.
    EXPECT_EQ(text(db, "SELECT auth_version || '|' || bio || '|' || banner_rev FROM users WHERE id = 2"),
              "1||0");
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM messages WHERE reply_to_id IS NULL AND deleted_at IS NULL"), 3);
    // "|0" means url is empty text and failures is 0.
    EXPECT_EQ(text(db, "SELECT url || '|' || failures FROM webhooks"), "|0");

    // media: channel key gone, uploader key and index kept, ids not reused.
    EXPECT_EQ(text(db, "SELECT group_concat(\"from\") FROM pragma_foreign_key_list('media')"),
              "uploader_id");
    // The channel index is kept, and media_new, the side table used by the rebuild, is gone.
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_media_channel'"), 1);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'media_new'"), 0);
    // channel_id 999 has no channels row, so the insert succeeds only because that foreign key is
    // gone.
    ASSERT_TRUE(db.execute("INSERT INTO media (filename, stored_path, mime_type, size_bytes, "
                           "uploader_id, channel_id, uploaded_at) VALUES ('n', 'm/n', 'x', 1, 1, 999, 1)"));
    // AUTOINCREMENT remembers the highest id ever used, 7 from the deleted row, so the new row
    // gets 8 and not 3; this shows the rebuild kept that counter.
    EXPECT_EQ(scalar(db, "SELECT MAX(id) FROM media"), 8);
    // The migration filled the search index from existing messages, so messages 2 and 3 are found
    // by their content.
    EXPECT_EQ(text(db, "SELECT group_concat(rowid) FROM messages_fts WHERE messages_fts MATCH 'bananas OR cherries'"),
              "2,3");
    EXPECT_EQ(scalar(db, "PRAGMA foreign_key_check"), -1);  // no violating row
    EXPECT_TRUE(test::message_index_exact(db));

    // Rights: role 1 gained the pin right; account 1 got Admin; role 3 kept.
    EXPECT_EQ(scalar(db, "SELECT permissions FROM roles WHERE id = 1"), 968247693343);
    // Account 1 gained role 2 (Admin) next to its existing role 1, and account 2 keeps role 3.
    EXPECT_EQ(text(db, "SELECT group_concat(user_id || ':' || role_id) FROM user_roles"), "1:1,1:2,2:3");

    // A second start changes nothing at all.
    std::string after = test::snapshot(db);
    Database again;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(test::open_and_init(again, path));
    out = testing::internal::GetCapturedStdout();
    // A second start prints only the opened and initialised lines and leaves the snapshot
    // unchanged, so no migration step runs again.
    EXPECT_EQ(out, "[DB] Opened database: " + path + "\n[DB] Schema initialized\n");
    EXPECT_EQ(test::snapshot(again), after);
}

// A trigger makes any permissions update on roles abort, so the @everyone pin step fails after the
// media rebuild has committed.
TEST(Migrations, FailingStepStopsTheStartAndLeavesTheFileAsFound) {
    TempDir dir;
    std::string path = build_old_file(dir, nullptr);
    {
        Database db;
        ASSERT_TRUE(db.open(path));
        // Something in the file refuses the pin right for @everyone.
        ASSERT_TRUE(db.execute("CREATE TRIGGER refuse AFTER UPDATE OF permissions ON roles "
                               "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    }
    std::string before;
    {
        Database db;
        ASSERT_TRUE(db.open(path));
        // The media rebuild is its own committed step; take the snapshot after it.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // init_schema returns false and names the failed step on stderr; stdout is captured and
        // dropped.
        EXPECT_FALSE(db.init_schema());
        std::string err = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        EXPECT_NE(err.find("[DB] Migration failed: pin permission for @everyone\n"), std::string::npos)
            << err;
        EXPECT_NE(err.find("[DB] Failed to initialize schema\n"), std::string::npos);
        // The success message must not appear.
        EXPECT_EQ(err.find("Schema initialized"), std::string::npos);
        before = test::snapshot(db);
        // Nothing of the base script or the earlier steps stayed.
        EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('friendships', 'server_settings')"), 0);
        EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM pragma_table_info('channels') WHERE name = 'is_private'"), 0);
        EXPECT_EQ(text(db, "SELECT group_concat(\"from\") FROM pragma_foreign_key_list('media')"),
                  "uploader_id");
    }
    // A retry fails the same way and leaves the file exactly as the first failed start left it.
    Database db;
    ASSERT_TRUE(db.open(path));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(db.init_schema());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(test::snapshot(db), before);
}

// A leftover media_new table makes the rebuild fail. The whole repair is undone: the media rows
// and their channel key stay as they were, and foreign-key enforcement is on again afterwards.
TEST(Migrations, MediaRebuildIsAllOrNothing) {
    TempDir dir;
    std::vector<std::string> before;
    std::string path = build_old_file(dir, &before);
    {
        Database db;
        ASSERT_TRUE(db.open(path));
        // A leftover side table from an interrupted run of an older version.
        ASSERT_TRUE(db.execute("CREATE TABLE media_new (x)"));
    }
    Database db;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(db.open(path));
    EXPECT_FALSE(db.init_schema());
    std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_NE(err.find("[DB] Migration failed: media foreign-key repair\n"), std::string::npos) << err;
    // OLD_TABLES[3] is media.
    EXPECT_EQ(rows_of(db, OLD_TABLES[3]), before[3]);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM pragma_foreign_key_list('media') WHERE \"from\" = 'channel_id'"),
              1);
    EXPECT_EQ(scalar(db, "PRAGMA foreign_keys"), 1);
}

// Messages of every kind the index must get right: live, edited, soft-deleted,
// edited after soft deletion, and hard-deleted after soft deletion.
void churn(Database& db, int round) {
    // exec binds the integer to parameter 1, and binds the text to parameter 2 only when it is
    // non-empty. An ASSERT inside the lambda returns only from the lambda, so churn goes on after
    // a failed step.
    auto exec = [&](const std::string& sql, int64_t a, const std::string& s = {}) {
        Database::Statement st = db.prepare(sql);
        st.bind_int64(1, a);
        if (!s.empty()) st.bind_text(2, s);
        ASSERT_TRUE(st.execute()) << sql;
    };
    std::vector<int64_t> ids;
    // Eight messages with distinct words per round and timestamps of round*100+i; round 2 gives
    // 200 to 207, so a later round can delete one by its timestamp.
    for (int i = 0; i < 8; ++i) {
        Database::Statement st = db.prepare(
            "INSERT INTO messages (channel_id, user_id, content, timestamp) VALUES (1, 1, ?, ?)");
        st.bind_text(1, "round" + std::to_string(round) + " word" + std::to_string(i));
        st.bind_int64(2, round * 100 + i);
        ASSERT_TRUE(st.execute());
        ids.push_back(st.last_insert_id());
    }
    // New rows reach the index as the message store sends them, once per pass.
    exec("INSERT INTO messages_fts(rowid, content) SELECT id, content FROM messages WHERE id >= ?", ids[0]);
    exec("UPDATE messages SET content = content || ' edited' WHERE id = ?", ids[0]);
    exec("UPDATE messages SET deleted_at = 1 WHERE id = ?", ids[1]);
    exec("UPDATE messages SET deleted_at = 1 WHERE id = ?", ids[2]);
    exec("UPDATE messages SET content = 'scrubbed' WHERE id = ?", ids[2]);
    exec("UPDATE messages SET deleted_at = 2 WHERE id = ?", ids[2]);  // deleted twice
    exec("UPDATE messages SET deleted_at = 1 WHERE id = ?", ids[3]);
    // Soft-deleted and then hard-deleted; the index must stay exact through both steps.
    exec("DELETE FROM messages WHERE id = ?", ids[3]);
    exec("DELETE FROM messages WHERE id = ?", ids[4]);
    // Emptied and soft-deleted in a single update.
    exec("UPDATE messages SET content = '', deleted_at = 5 WHERE id = ?", ids[5]);
    // Messages of the round before that survived get a late hard delete.
    if (round > 0) exec("DELETE FROM messages WHERE timestamp = ?", (round - 1) * 100 + 1);
}

// Each round reopens and initialises the file and checks exactness before and after churn. word0
// of every round so far stays live and edited, so round r finds r+1 matches. Words 1 to 3 and
// "scrubbed" belong only to deleted messages and must find none.
TEST(Migrations, MessageSearchIndexStaysExactAcrossRestarts) {
    TempDir dir;
    std::string path = dir.file("fts.db");
    {
        Database db;
        ASSERT_TRUE(test::open_and_init(db, path));
        // The users row lets messages.user_id satisfy its foreign key.
        ASSERT_TRUE(db.execute(
            "INSERT INTO users (id, username, password_hash, created_at) VALUES (1, 'a', 'h', 1)"));
    }
    for (int round = 0; round < 5; ++round) {
        Database db;
        ASSERT_TRUE(test::open_and_init(db, path));
        EXPECT_TRUE(test::message_index_exact(db));
        churn(db, round);
        EXPECT_TRUE(test::message_index_exact(db));
        // Live text is found; soft-deleted text is not.
        EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH 'word0 AND edited'"),
                  round + 1);
        EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH 'word1 OR word2 OR word3 OR scrubbed'"),
                  0);
    }
}

// Recreates an old broken state: delete triggers without deleted_at checks, soft-deleted message 2
// put back by the INSERT OR IGNORE refill, and no marker row. One start must rebuild the index,
// and the next start must not rebuild it again.
TEST(Migrations, IndexLeftInconsistentByEarlierStartsIsRebuiltOnce) {
    TempDir dir;
    std::string path = dir.file("repair.db");
    {
        Database db;
        ASSERT_TRUE(test::open_and_init(db, path));
        // Back to what earlier versions left: triggers that delete a
        // soft-deleted message from the index a second time, a refill at
        // every start, and no marker.
        ASSERT_TRUE(db.execute(R"SQL(
            DELETE FROM server_settings WHERE key = 'messages_fts_exact';
            DROP TRIGGER IF EXISTS messages_fts_ai; DROP TRIGGER messages_fts_ad; DROP TRIGGER messages_fts_au;
            DROP TRIGGER messages_fts_soft_delete; DROP TRIGGER messages_fts_restore;
            CREATE TRIGGER messages_fts_ai AFTER INSERT ON messages BEGIN
                INSERT INTO messages_fts(rowid, content) VALUES (NEW.id, NEW.content); END;
            CREATE TRIGGER messages_fts_ad AFTER DELETE ON messages BEGIN
                INSERT INTO messages_fts(messages_fts, rowid, content) VALUES ('delete', OLD.id, OLD.content); END;
            CREATE TRIGGER messages_fts_au AFTER UPDATE OF content ON messages BEGIN
                INSERT INTO messages_fts(messages_fts, rowid, content) VALUES ('delete', OLD.id, OLD.content);
                INSERT INTO messages_fts(rowid, content) VALUES (NEW.id, NEW.content); END;
            CREATE TRIGGER messages_fts_soft_delete AFTER UPDATE OF deleted_at ON messages
                WHEN NEW.deleted_at IS NOT NULL AND OLD.deleted_at IS NULL BEGIN
                INSERT INTO messages_fts(messages_fts, rowid, content) VALUES ('delete', OLD.id, OLD.content); END;
            INSERT INTO users (id, username, password_hash, created_at) VALUES (1, 'a', 'h', 1);
            INSERT INTO messages (channel_id, user_id, content, timestamp) VALUES
                (1, 1, 'kept alpha common', 1), (1, 1, 'soft beta common', 2),
                (1, 1, 'twice gamma common', 3), (1, 1, 'kept delta common', 4);
            UPDATE messages SET deleted_at = 9 WHERE id IN (2, 3);
            DELETE FROM messages WHERE id = 3;
            INSERT OR IGNORE INTO messages_fts(rowid, content) SELECT id, content FROM messages;
        )SQL"));
        testing::internal::CaptureStderr();
        EXPECT_FALSE(test::message_index_exact(db));  // the fixture shows the fault
        testing::internal::GetCapturedStderr();
    }
    Database db;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(test::open_and_init(db, path));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[DB] Rebuilding message search index\n"), std::string::npos);
    EXPECT_TRUE(test::message_index_exact(db));
    // Only messages 1 and 4 are live: 2 is soft-deleted and 3 is gone.
    EXPECT_EQ(text(db, "SELECT group_concat(rowid) FROM messages_fts WHERE messages_fts MATCH 'common'"),
              "1,4");
    // The reinstalled delete trigger's SQL refers to deleted_at.
    EXPECT_NE(text(db, "SELECT sql FROM sqlite_master WHERE name = 'messages_fts_ad'").find("deleted_at"),
              std::string::npos);

    // Only once: the next start leaves the index alone.
    std::string after = test::snapshot(db);
    Database again;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(test::open_and_init(again, path));
    // No rebuild message appears on the second start.
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("Rebuilding"), std::string::npos);
    EXPECT_EQ(test::snapshot(again), after);
}

// A file from before the stores filled the indexes once per pass: the insert
// triggers go and the indexes stay exact.
TEST(Migrations, SearchInsertTriggersGoAndTheIndexesStayExact) {
    TempDir dir;
    const std::string path = dir.file("fill.db");
    {
        Database db;
        ASSERT_TRUE(test::open_and_init(db, path));
        // Puts back old-style insert triggers on both message tables, then adds rows while they
        // exist.
        ASSERT_TRUE(db.execute(R"SQL(
            CREATE TRIGGER messages_fts_ai AFTER INSERT ON messages WHEN NEW.deleted_at IS NULL BEGIN
                INSERT INTO messages_fts(rowid, content) VALUES (NEW.id, NEW.content); END;
            CREATE TRIGGER thread_messages_fts_ai AFTER INSERT ON thread_messages BEGIN
                INSERT INTO thread_messages_fts(rowid, content) VALUES (NEW.id, NEW.content); END;
            INSERT INTO users (id, username, password_hash, created_at) VALUES (1, 'a', 'h', 1);
            INSERT INTO messages (channel_id, user_id, content, timestamp) VALUES
                (1, 1, 'one common', 1), (1, 1, 'two common', 2), (1, 1, 'three common', 3);
            UPDATE messages SET deleted_at = 9 WHERE id = 2;
            INSERT INTO threads (id, channel_id, parent_message_id, title, creator_id, created_at, last_activity_at)
                VALUES (1, 1, 1, 't', 1, 1, 1);
            INSERT INTO thread_messages (thread_id, user_id, content, timestamp) VALUES
                (1, 1, 'reply common', 4), (1, 1, 'again common', 5);
        )SQL"));
    }
    Database db;
    ASSERT_TRUE(test::open_and_init(db, path));
    // No trigger whose name ends in fts_ai is left, and six triggers with fts in the name remain.
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE '%fts_ai'"), 0);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE '%fts%'"), 6);
    EXPECT_TRUE(test::message_index_exact(db));
    EXPECT_TRUE(test::thread_index_exact(db));
    // Message 2 is soft-deleted, so only 1 and 3 are in the index; both thread replies are found.
    EXPECT_EQ(text(db, "SELECT group_concat(rowid) FROM messages_fts WHERE messages_fts MATCH 'common'"), "1,3");
    EXPECT_EQ(text(db, "SELECT group_concat(rowid) FROM thread_messages_fts WHERE thread_messages_fts MATCH 'common'"),
              "1,2");
}

}  // namespace
}  // namespace orvane::server
