/*
 * Installs a SQLite statement-trace callback on the connection only for the duration of the work,
 * counting each started statement into a local StatementTrace, then removes the hook; pages_read
 * measures the connection's cache-miss counter around the work instead.
 */
#include "tests/support/statement_trace.h"

#include <sqlite3.h>

namespace orvane::test {

StatementTrace trace_statements(server::Database& db, const std::function<void()>& work) {
    StatementTrace trace;
    sqlite3_trace_v2(
        db.handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* context, void*, void* sql) {
            const char* text = static_cast<const char*>(sql);
            // A trigger's statements come as comments ("-- TRIGGER name").
            if (text != nullptr && text[0] == '-' && text[1] == '-') return 0;
            auto* t = static_cast<StatementTrace*>(context);
            ++t->count;
            t->texts.emplace_back(text != nullptr ? text : "");
            return 0;
        },
        &trace);
    work();
    sqlite3_trace_v2(db.handle(), 0, nullptr, nullptr);
    return trace;
}

int pages_read(server::Database& db, const std::function<void()>& work) {
    // An emptied page cache makes every page the work touches a miss; the reset flag zeroes the
    // counter first, so current afterwards counts only the work.
    sqlite3_db_release_memory(db.handle());
    int current = 0, highest = 0;
    sqlite3_db_status(db.handle(), SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 1);
    work();
    sqlite3_db_status(db.handle(), SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 0);
    return current;
}

}  // namespace orvane::test
