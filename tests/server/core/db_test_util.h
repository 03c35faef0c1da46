// Helpers for tests that use a real SQLite file in a temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "server/core/database.h"
#include "tests/support/temp_dir.h"

namespace orvane::server::test {

using ::orvane::test::TempDir;

inline bool open_and_init(Database& db, const std::string& path) {
    return db.open(path) && db.init_schema();
}

inline int64_t scalar(Database& db, const std::string& sql) {
    Database::Statement st = db.prepare(sql, false);
    return st.step() ? st.col_int64(0) : -1;
}

inline std::string text(Database& db, const std::string& sql) {
    Database::Statement st = db.prepare(sql, false);
    return st.step() ? st.col_text(0) : std::string("<no row>");
}

// Every object definition and every row of every stored table, as text.
inline std::string snapshot(Database& db) {
    std::string out;
    std::vector<std::string> tables;
    {
        Database::Statement st = db.prepare(
            "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name", false);
        while (st.step()) {
            out += st.col_text(0) + "|" + st.col_text(1) + "|" + st.col_text(2) + "|" +
                   st.col_text(3) + "\n";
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

// FTS5's own checks of the channel-message index: the index is internally
// sound, and it matches the live messages exactly. The second check compares
// against the content table, so soft-deleted rows are taken out of it first
// inside a transaction that is rolled back (their hard delete leaves the
// index alone).
inline bool message_index_exact(Database& db) {
    bool ok = db.execute("INSERT INTO messages_fts(messages_fts) VALUES ('integrity-check')");
    if (!db.execute("SAVEPOINT fts_check")) return false;
    ok = db.execute("DELETE FROM messages WHERE deleted_at IS NOT NULL") && ok;
    ok = db.execute("INSERT INTO messages_fts(messages_fts, rank) VALUES ('integrity-check', 1)") &&
         ok;
    db.execute("ROLLBACK TO fts_check");
    db.execute("RELEASE fts_check");
    return ok;
}

inline void expect_message_index_exact(Database& db) { EXPECT_TRUE(message_index_exact(db)); }

}  // namespace orvane::server::test
