// Counts the SQL statements a piece of work starts on a connection, through
// SQLite's own trace hook, so a test can hold a reader to a fixed number of
// statements whatever the size of its input.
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

}  // namespace orvane::test
