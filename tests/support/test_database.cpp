/*
 * Implements the test database helpers: raw SQLite reads of one column, scalar and text reads
 * through the server's Database wrapper, direct account inserts, a full text dump of schema and
 * rows, and the FTS5 checks and back-filling of the two message indexes. TestDatabase's
 * constructor opens test.db in its temporary folder and builds the schema. It records success in
 * ready_ instead of throwing, so a fixture must check ready() before using db().
 */
#include "tests/support/test_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <vector>

#include "common/crypto/hash.h"
#include "common/crypto/password_hash.h"

namespace orvane::test {

// A failed prepare leaves stmt null and returns before finalize. A step error after some rows
// keeps the rows already read and sets `error`.
std::vector<std::string> query_column(sqlite3* db, const std::string& sql, std::string& error) {
    std::vector<std::string> rows;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        return rows;
    }
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(stmt, 0);
        rows.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
    if (rc != SQLITE_DONE) error = sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    return rows;
}

int64_t scalar(Database& db, const std::string& sql) {
    Database::Statement st = db.prepare(sql, false);
    return st.step() ? st.col_int64(0) : -1;
}

std::string text(Database& db, const std::string& sql) {
    Database::Statement st = db.prepare(sql, false);
    return st.step() ? st.col_text(0) : std::string("<no row>");
}

// The salt is always sixteen 0x5a bytes and the digest is derived with one round into 32 bytes,
// whatever `iterations` says. The text may therefore name a count the digest did not use.
std::string cheap_hash(const std::string& secret, const std::string& iterations) {
    const std::vector<uint8_t> salt(16, 0x5a);
    return "pbkdf2:" + iterations + ":" + crypto::bytes_to_hex(salt) + ":" +
           crypto::bytes_to_hex(crypto::pbkdf2_sha256(secret, salt, 1, 32));
}

uint32_t add_user(Database& db, const std::string& name, const UserRow& row) {
    auto stmt = db.prepare(
        "INSERT INTO users (username, password_hash, created_at, auth_version, last_seen_at) VALUES (?, ?, 0, ?, ?)",
        false);
    stmt.bind_text(1, name);
    stmt.bind_text(2, row.password_hash);
    stmt.bind_int(3, row.auth_version);
    stmt.bind_int64(4, row.last_seen_at);
    // A failed insert records a non-fatal failure tagged with the name, and the function still
    // goes on to return last_insert_id.
    EXPECT_TRUE(stmt.execute()) << name;
    return static_cast<uint32_t>(stmt.last_insert_id());
}

bool open_and_init(Database& db, const std::string& path) { return db.open(path) && db.init_schema(); }

std::string snapshot(Database& db) {
    std::string out;
    std::vector<std::string> tables;
    {
        Database::Statement st =
            db.prepare("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name", false);
        while (st.step()) {
            out += st.col_text(0) + "|" + st.col_text(1) + "|" + st.col_text(2) + "|" + st.col_text(3) + "\n";
            // Only ordinary tables get their rows dumped. Virtual tables are listed, but their
            // rows show up through their shadow tables, which sqlite_master lists as ordinary
            // tables.
            if (st.col_text(0) == "table" && st.col_text(3).rfind("CREATE VIRTUAL", 0) != 0)
                tables.push_back(st.col_text(1));
        }
    }
    for (const std::string& t : tables) {
        sqlite3_stmt* st = nullptr;
        std::string sql = "SELECT * FROM \"" + t + "\" ORDER BY rowid";
        if (sqlite3_prepare_v2(db.handle(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            // WITHOUT ROWID shadow tables have no rowid.
            sql = "SELECT * FROM \"" + t + "\"";
            sqlite3_prepare_v2(db.handle(), sql.c_str(), -1, &st, nullptr);
        }
        out += "[" + t + "]\n";
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const void* p = sqlite3_column_blob(st, i);
                int n = sqlite3_column_bytes(st, i);
                // Each cell is written as its SQLite type code, a colon and its bytes. An integer
                // 5 and the text '5' therefore differ as 1:5| and 3:5|.
                out += std::to_string(sqlite3_column_type(st, i)) + ":";
                if (p) out.append(static_cast<const char*>(p), n);
                out += "|";
            }
            out += "\n";
        }
        sqlite3_finalize(st);
    }
    return out;
}

// The second check compares against the content table, so soft-deleted rows
// are taken out of it first inside a savepoint that is rolled back (their hard
// delete leaves the index alone).
bool message_index_exact(Database& db) {
    bool ok = db.execute("INSERT INTO messages_fts(messages_fts) VALUES ('integrity-check')");
    if (!db.execute("SAVEPOINT fts_check")) return false;
    ok = db.execute("DELETE FROM messages WHERE deleted_at IS NOT NULL") && ok;
    ok = db.execute("INSERT INTO messages_fts(messages_fts, rank) VALUES ('integrity-check', 1)") && ok;
    // These still run after a failed check, because `&& ok` comes after each call. The savepoint
    // is undone and released either way, so the deleted rows come back.
    ok = db.execute("ROLLBACK TO fts_check") && ok;
    ok = db.execute("RELEASE fts_check") && ok;
    return ok;
}

bool thread_index_exact(Database& db) {
    bool ok = db.execute("INSERT INTO thread_messages_fts(thread_messages_fts) VALUES ('integrity-check')");
    return db.execute("INSERT INTO thread_messages_fts(thread_messages_fts, rank) VALUES ('integrity-check', 1)") &&
           ok;
}

bool index_written_rows(Database& db) {
    // Rows already present in the docsize shadow table are skipped, so a second call adds nothing.
    // Soft-deleted messages stay out of messages_fts, while every thread message is indexed.
    return db.execute(
        "INSERT INTO messages_fts(rowid, content) SELECT id, content FROM messages "
        "WHERE deleted_at IS NULL AND id NOT IN (SELECT id FROM messages_fts_docsize); "
        "INSERT INTO thread_messages_fts(rowid, content) SELECT id, content FROM thread_messages "
        "WHERE id NOT IN (SELECT id FROM thread_messages_fts_docsize)");
}

TestDatabase::TestDatabase() {
    // An empty folder path means the folder was not made; the open is then skipped and ready_
    // stays false.
    ready_ = !dir_.path().empty() && open_and_init(*db_, dir_.file("test.db"));
}

}  // namespace orvane::test
