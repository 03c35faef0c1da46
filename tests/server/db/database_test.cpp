#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "server/db/database.h"
#include "tests/support/test_database.h"

namespace orvane::server {
namespace {

using test::TempDir;

// dir is declared before db, so db is destroyed first and the connection closes before the
// temporary directory goes away.
class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(db.open(dir.file("t.db")));
        // parent and child give a foreign key to violate; kv column v has no declared type, so it
        // keeps whatever type is bound to it.
        ASSERT_TRUE(db.execute(
            "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
            "CREATE TABLE child (id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES parent(id));"
            "CREATE TABLE kv (k TEXT, v, b BLOB, r REAL)"));
    }
    TempDir dir;
    Database db;
};

TEST_F(DatabaseTest, OpensWithWalForeignKeysAndBusyTimeout) {
    EXPECT_EQ(test::text(db, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(test::scalar(db, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(test::scalar(db, "PRAGMA busy_timeout"), 5000);
    EXPECT_EQ(test::scalar(db, "PRAGMA synchronous"), 2);  // FULL: a commit is on disk when it returns
    // A foreign-key violation is refused.
    Database::Statement st = db.prepare("INSERT INTO child (id, parent_id) VALUES (1, 99)");
    // Parent row 99 does not exist, so with foreign_keys on the insert fails and execute reports
    // false.
    EXPECT_FALSE(st.execute());
}

TEST_F(DatabaseTest, ValuesRoundTripAtFullLength) {
    // Seven bytes with a zero inside. Binding must use the string's size and not stop at the zero,
    // or the stored text would become just "alice", as the lookup at the end checks.
    const std::string with_zero("alice\0x", 7);
    const std::vector<uint8_t> blob = {0, 1, 2, 0, 255};
    {
        Database::Statement ins = db.prepare("INSERT INTO kv (k, v, b, r) VALUES (?, ?, ?, ?)");
        ins.bind_text(1, with_zero);
        // The largest int64 shows that nothing narrows the value to 32 bits on bind or read.
        ins.bind_int64(2, INT64_C(0x7FFFFFFFFFFFFFFF));
        ins.bind_blob(3, blob);
        ins.bind_double(4, 2.5);
        ASSERT_TRUE(ins.execute());
        // A fresh table starts rowids at 1, so the two inserts get ids 1 and 2.
        EXPECT_EQ(ins.last_insert_id(), 1);
        EXPECT_EQ(ins.changes(), 1);
    }
    {
        Database::Statement ins = db.prepare("INSERT INTO kv (k, v, b, r) VALUES (?, ?, ?, ?)");
        ins.bind_text(1, "");
        ins.bind_int(2, -7);
        // An empty vector must still store a zero-length blob and not NULL; typeof(b) is read
        // below to tell the two apart.
        ins.bind_blob(3, std::vector<uint8_t>{});
        ins.bind_null(4);
        ASSERT_TRUE(ins.execute());
        EXPECT_EQ(ins.last_insert_id(), 2);
    }

    // ORDER BY rowid returns the rows in insert order; typeof(b) is column 5.
    Database::Statement sel = db.prepare("SELECT k, v, b, r, length(k), typeof(b) FROM kv ORDER BY rowid");
    ASSERT_TRUE(sel.step());
    EXPECT_EQ(sel.col_text(0), with_zero);
    EXPECT_EQ(sel.col_int64(1), INT64_C(0x7FFFFFFFFFFFFFFF));
    EXPECT_EQ(sel.col_blob(2), blob);
    EXPECT_DOUBLE_EQ(sel.col_double(3), 2.5);
    ASSERT_TRUE(sel.step());
    EXPECT_EQ(sel.col_text(0), "");
    EXPECT_FALSE(sel.col_is_null(0));  // empty text is not NULL
    EXPECT_EQ(sel.col_int(1), -7);
    EXPECT_TRUE(sel.col_blob(2).empty());
    EXPECT_EQ(sel.col_text(5), "blob");  // empty blob is not NULL
    EXPECT_TRUE(sel.col_is_null(3));
    // A NULL real reads as 0.0, the same zero fallback the other accessors use for NULL.
    EXPECT_EQ(sel.col_double(3), 0.0);
    EXPECT_FALSE(sel.step());

    // A lookup keyed on the truncated text must not find the full one.
    Database::Statement find = db.prepare("SELECT COUNT(*) FROM kv WHERE k = ?");
    find.bind_text(1, "alice");
    ASSERT_TRUE(find.step());
    EXPECT_EQ(find.col_int(0), 0);
}

// Every accessor falls back to zero or empty on NULL, so only col_is_null tells a stored zero or
// empty value from a missing one.
TEST_F(DatabaseTest, NullColumnsReadAsZeroOrEmpty) {
    ASSERT_TRUE(db.execute("INSERT INTO kv VALUES (NULL, NULL, NULL, NULL)"));
    Database::Statement st = db.prepare("SELECT k, v, b, r FROM kv");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.col_text(0), "");
    EXPECT_EQ(st.col_int64(1), 0);
    EXPECT_TRUE(st.col_blob(2).empty());
    EXPECT_TRUE(st.col_is_null(3));
}

// Statements from prepare are cached by SQL text. Releasing one resets it and clears its bindings,
// so a reused statement never continues a half-read result or carries old parameters.
TEST_F(DatabaseTest, CachedStatementComesBackResetWithBindingsCleared) {
    const std::string sql = "SELECT ?, COUNT(*) FROM kv";
    {
        Database::Statement st = db.prepare(sql);
        st.bind_int(1, 42);
        ASSERT_TRUE(st.step());  // left mid-result on purpose
        EXPECT_EQ(st.col_int(0), 42);
    }
    // One entry, because the cache key is the SQL text.
    EXPECT_EQ(db.cached_statement_count(), 1u);
    Database::Statement again = db.prepare(sql);
    ASSERT_TRUE(again.step());
    EXPECT_TRUE(again.col_is_null(0));  // the old binding is gone
    // COUNT(*) without GROUP BY yields exactly one row.
    EXPECT_FALSE(again.step());
    EXPECT_EQ(db.cached_statement_count(), 1u);
}

// While the cached statement for a text is borrowed, another prepare of the same text gets a
// separately owned statement, so both can hold different bindings at once.
TEST_F(DatabaseTest, SameTextTwiceAliveGetsSeparateStatements) {
    const std::string sql = "SELECT ?";
    Database::Statement first = db.prepare(sql);
    {
        Database::Statement second = db.prepare(sql);  // owned, not the cached one
        first.bind_int(1, 1);
        second.bind_int(1, 2);
        ASSERT_TRUE(first.step());
        ASSERT_TRUE(second.step());
        EXPECT_EQ(first.col_int(0), 1);
        EXPECT_EQ(second.col_int(0), 2);
    }
    // The owned second statement is not added on scope exit, so the cache still holds one entry.
    EXPECT_EQ(db.cached_statement_count(), 1u);

    // Moving hands over the borrowed statement; the moved-from one is empty.
    Database::Statement moved = std::move(first);
    EXPECT_FALSE(first.valid());
    EXPECT_FALSE(first.step());
    EXPECT_EQ(moved.col_int(0), 1);
    moved = Database::Statement();  // returns it to the cache
    Database::Statement reused = db.prepare(sql);
    ASSERT_TRUE(reused.step());
    // The reused statement is the one first held, now reset, so its old binding of 1 reads as
    // NULL.
    EXPECT_TRUE(reused.col_is_null(0));
}

// Each distinct SQL text is a new cache key; once the limit is reached the count stays at exactly
// the limit instead of growing to the limit plus five.
TEST_F(DatabaseTest, CacheStopsGrowingAtItsLimit) {
    for (std::size_t i = 0; i < Database::STATEMENT_CACHE_LIMIT + 5; ++i) {
        Database::Statement st = db.prepare("SELECT " + std::to_string(i));
        ASSERT_TRUE(st.step());
        EXPECT_EQ(st.col_int64(0), static_cast<int64_t>(i));
    }
    EXPECT_EQ(db.cached_statement_count(), Database::STATEMENT_CACHE_LIMIT);
    // Uncached preparation never touches the cache.
    Database::Statement st = db.prepare("SELECT 'uncached'", false);
    EXPECT_TRUE(st.step());
    EXPECT_EQ(db.cached_statement_count(), Database::STATEMENT_CACHE_LIMIT);
}

// A failed prepare logs to stderr and returns an invalid Statement: bind returns a nonzero code,
// step and execute return false, and reads give zero or empty.
TEST_F(DatabaseTest, InvalidSqlGivesAnEmptyStatementAndIsNotCached) {
    testing::internal::CaptureStderr();
    Database::Statement st = db.prepare("SELEC nonsense");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[DB] Prepare failed: "), std::string::npos) << err;
    EXPECT_FALSE(st.valid());
    EXPECT_NE(st.bind_int(1, 1), 0);
    EXPECT_FALSE(st.step());
    EXPECT_FALSE(st.execute());
    EXPECT_EQ(st.col_int(0), 0);
    EXPECT_EQ(st.col_text(0), "");
    EXPECT_EQ(db.cached_statement_count(), 0u);

    testing::internal::CaptureStderr();
    // execute without a prepared statement logs SQLite's own message after the SQL error prefix.
    EXPECT_FALSE(db.execute("DROP TABLE missing_table"));
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[DB] SQL error: no such table: missing_table"), std::string::npos) << err;
}

// A failed step names SQLite's reason and the statement, never a bound value;
// a row or completion prints nothing.
TEST_F(DatabaseTest, FailedStepIsLoggedWithReasonAndStatementOnly) {
    // Each case binds INT64_MIN and a marker value, then compares the exact stderr text; the
    // marker must never appear in any log.
    struct Case {
        const char* name;
        const char* sql;
        bool execute;  // else step
        bool result;
        std::string log;
    };
    // The long query shows the logged SQL with runs of whitespace collapsed to single spaces and
    // cut off with an ellipsis. execute on a statement that yields a row reports false and logs
    // nothing. step reports false when the statement completes, while execute reports true.
    const Case cases[] = {
        {"constraint", "INSERT INTO child (id, parent_id) VALUES (?, ?)", true, false,
         "[DB] Statement failed: FOREIGN KEY constraint failed "
         "(in \"INSERT INTO child (id, parent_id) VALUES (?, ?)\")\n"},
        {"run-time error in a query", "SELECT abs(?),\n\n   ? WHERE 1 = 1 OR 2 = 2 OR 3 = 3 OR 4 = 4 OR 5 = 5 OR 6 = 6",
         false, false,
         "[DB] Statement failed: integer overflow "
         "(in \"SELECT abs(?), ? WHERE 1 = 1 OR 2 = 2 OR 3 = 3 OR 4 = 4 OR 5...\")\n"},
        {"row from execute", "SELECT ?, ?", true, false, ""},
        {"done from step", "DELETE FROM kv WHERE k = ? AND v = ?", false, false, ""},
        {"done from execute", "DELETE FROM kv WHERE k = ? AND v = ?", true, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Database::Statement st = db.prepare(c.sql);
        ASSERT_TRUE(st.valid());
        st.bind_int64(1, INT64_MIN);  // abs() of it overflows
        st.bind_int64(2, 987654321);
        testing::internal::CaptureStderr();
        // c.execute picks which of the two calls runs.
        EXPECT_EQ(c.execute ? st.execute() : st.step(), c.result);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log, c.log);
        EXPECT_EQ(log.find("987654321"), std::string::npos);
    }
}

// A Transaction destroyed without commit rolls back. An uncommitted inner one undoes only its own
// insert, as the final count of 1 with id 1 shows.
TEST_F(DatabaseTest, TransactionCommitsOrRollsBack) {
    auto count = [&] { return test::scalar(db, "SELECT COUNT(*) FROM parent"); };
    {
        Transaction tx(db);
        ASSERT_TRUE(tx.active());
        ASSERT_TRUE(db.execute("INSERT INTO parent VALUES (1)"));
    }  // no commit: rolled back
    EXPECT_EQ(count(), 0);
    {
        Transaction outer(db);
        ASSERT_TRUE(db.execute("INSERT INTO parent VALUES (1)"));
        {
            Transaction inner(db);
            ASSERT_TRUE(db.execute("INSERT INTO parent VALUES (2)"));
        }  // only the inner part goes
        EXPECT_TRUE(outer.commit());
        // A second commit on the same transaction returns false.
        EXPECT_FALSE(outer.commit());
    }
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(test::scalar(db, "SELECT id FROM parent"), 1);
}

// The main connection never checkpoints: its file only grows once the thread
// has copied the log back.
TEST_F(DatabaseTest, FullLogIsCheckpointedOffTheWritingThread) {
    const auto file_size = [&] { return std::filesystem::file_size(dir.file("t.db")); };
    const uintmax_t before = file_size();
    const std::vector<uint8_t> page_sized(4000, 7);
    {
        Transaction tx(db);  // one commit that leaves the log past the threshold
        // 1200 rows of 4000 bytes each put about 4.8 MB into the log in a single commit.
        for (int i = 0; i < 1200; ++i) {
            Database::Statement st = db.prepare("INSERT INTO kv (b) VALUES (?)");
            st.bind_blob(1, page_sized);
            ASSERT_TRUE(st.execute());
        }
        ASSERT_TRUE(tx.commit());
    }
    // Polls for up to five seconds, 500 times 10 ms, for the background thread to report a
    // checkpoint.
    for (int i = 0; i < 500 && db.background_checkpoints() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(db.background_checkpoints(), 1u);
    EXPECT_GT(file_size(), before + 1200u * 4000u);
    EXPECT_EQ(test::scalar(db, "SELECT COUNT(*) FROM kv"), 1200);
}

// open fails when the parent folders do not exist and logs the failure.
TEST(DatabaseOpen, FailsOnAnUnopenablePathAndWarnsOnCorruption) {
    TempDir dir;
    Database db;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(db.open(dir.file("no/such/folder/x.db")));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[DB] Failed to open "), std::string::npos) << err;

    // Corrupt one page of an index: the file still opens, after a warning.
    std::string path = dir.file("corrupt.db");
    {
        Database w;
        ASSERT_TRUE(w.open(path));
        // DELETE journal mode writes changes straight into the main file with no log beside it, so
        // the damage below is in the file the reader opens.
        ASSERT_TRUE(w.execute("PRAGMA journal_mode=DELETE"));
        ASSERT_TRUE(w.execute("CREATE TABLE t (a TEXT); CREATE INDEX t_a ON t(a);"));
        ASSERT_TRUE(w.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                              "WHERE i < 2000) INSERT INTO t SELECT 'row' || i FROM n"));
        // writable_schema allows sqlite_master to be updated directly.
        ASSERT_TRUE(w.execute("PRAGMA writable_schema=ON"));
        // Point the index at the table's root page: the index no longer matches.
        ASSERT_TRUE(w.execute("UPDATE sqlite_master SET rootpage = (SELECT rootpage FROM "
                              "sqlite_master WHERE name = 't') WHERE name = 't_a'"));
    }
    Database r;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // open still succeeds: the integrity check only warns on stderr, and the opened message goes
    // to stdout.
    EXPECT_TRUE(r.open(path));
    err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(err.find("[DB] WARNING: integrity check failed: "), std::string::npos) << err;
    EXPECT_NE(err.find("[DB] The database may be corrupted. Consider restoring from backup.\n"),
              std::string::npos);
    EXPECT_NE(out.find("[DB] Opened database: " + path + "\n"), std::string::npos);
}

}  // namespace
}  // namespace orvane::server
