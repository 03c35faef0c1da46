// The search index of one message table, filled once per pass. Each insert
// into the table inside a pass's FTS5 trigger wrote an index segment of its
// own; instead the owner notes the first new id and one statement indexes
// every live row from it as a deferred write (database.h): before the pass's
// COMMIT, and before any statement that edits, deletes, restores or removes
// rows (which calls Database::run_deferred first, since an FTS5 'delete' of a
// row not in the index corrupts it). Ids only grow (AUTOINCREMENT), so the
// rows from the noted id are exactly the unindexed ones.
//
// Outside a pass (start-up, tests) a row is indexed as soon as it is noted.
// Main thread only; owned by the table's store.
#pragma once

#include <cstdint>

#include "server/db/database.h"

namespace orvane::server {

class SearchIndexFill {
public:
    // `fill_sql` indexes the live rows whose id is at least ?1.
    SearchIndexFill(Database& db, const char* fill_sql);
    ~SearchIndexFill();
    SearchIndexFill(const SearchIndexFill&) = delete;
    SearchIndexFill& operator=(const SearchIndexFill&) = delete;

    // A row was just inserted. False when it had to be indexed at once and
    // that failed (the caller's scope then rolls the row back).
    [[nodiscard]] bool inserted(uint64_t id);
    // Indexes the rows noted so far.
    Database::Deferred fill();

private:
    Database& db_;
    const char* fill_sql_;
    uint64_t first_unindexed_ = 0;  // 0: none
    int deferred_id_ = 0;
};

}  // namespace orvane::server
