// Counts the SQL statements a piece of work starts on a connection, through
// SQLite's own trace hook, so a test can hold a reader to a fixed number of
// statements whatever the size of its input; or the pages it reads, so a
// test can tell that a large value was left unread.
//
// A test calls trace_statements(db, [&] { ... }) and checks `count` or looks
// for a text in `texts` (each statement's SQL as prepared, "?" unexpanded).
// Trigger bodies are not counted. Main thread only; one trace at a time.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "server/db/database.h"

namespace orvane::test {

struct StatementTrace {
    int count = 0;
    std::vector<std::string> texts;
};

StatementTrace trace_statements(server::Database& db, const std::function<void()>& work);

// The database pages a piece of work reads from the file (its WAL included)
// on `db`, whose page cache is emptied first: a read that reaches into a
// large value counts each of its overflow pages. Main thread only.
int pages_read(server::Database& db, const std::function<void()>& work);

}  // namespace orvane::test
