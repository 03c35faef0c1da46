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
//
// FTS5 merges the index's segments by itself after a flush, and one such
// merge can rewrite hundreds of pages inside a pass's COMMIT (a main-loop
// stall of 100 ms and more under sustained posting at 120,000 messages). Its
// automatic merging is therefore off (a setting FTS5 keeps in the index), and
// each fill pays the merge work its rows owe in steps of at most
// MERGE_PAGES_PER_PASS pages. FTS5's own merge of a level that reaches 16
// segments stays as the backstop.
// Main thread only; owned by the table's store.
#pragma once

#include <cstdint>
#include <string>

#include "server/db/database.h"

namespace orvane::server {

class SearchIndexFill {
public:
    // Merge work per fill, in index pages, and what each indexed row adds to
    // it (a few thousand bytes of text fill a leaf or two, and each level of
    // the index copies it once more).
    static constexpr int MERGE_PAGES_PER_PASS = 64;
    static constexpr int64_t MERGE_PAGES_PER_ROW = 16;
    // Work owed past this is forgotten: the backstop merge takes over.
    static constexpr int64_t MAX_MERGE_OWED = 64 * MERGE_PAGES_PER_PASS;

    // `fts_table` is the index of `fill_sql`, which indexes the live rows
    // whose id is at least ?1.
    SearchIndexFill(Database& db, const char* fts_table, const char* fill_sql);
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
    std::string automerge_sql_;
    std::string merge_sql_;
    bool automerge_off_ = false;
    uint64_t first_unindexed_ = 0;  // 0: none
    int64_t merge_owed_ = 0;        // pages
    int deferred_id_ = 0;
};

}  // namespace orvane::server
