#include "server/channels/search_index_fill.h"

#include <algorithm>

#include "server/db/pass_transaction.h"

namespace orvane::server {

namespace {

// The names are fixed schema texts, never input.
std::string fts_command(const char* fts_table, const char* command) {
    return std::string("INSERT INTO ") + fts_table + "(" + fts_table + ", rank) VALUES('" + command + "', ?)";
}

}  // namespace

SearchIndexFill::SearchIndexFill(Database& db, const char* fts_table, const char* fill_sql)
    : db_(db),
      fill_sql_(fill_sql),
      automerge_sql_(fts_command(fts_table, "automerge")),
      merge_sql_(fts_command(fts_table, "merge")) {
    deferred_id_ = db_.add_deferred([this] { return fill(); });
}

SearchIndexFill::~SearchIndexFill() { db_.remove_deferred(deferred_id_); }

bool SearchIndexFill::inserted(uint64_t id) {
    if (first_unindexed_ == 0 || id < first_unindexed_) first_unindexed_ = id;
    if (db_.pass() && db_.pass()->open()) return true;
    return fill() != Database::Deferred::Failed;
}

Database::Deferred SearchIndexFill::fill() {
    if (first_unindexed_ == 0) return Database::Deferred::Nothing;
    // Once per start, with the schema surely in place; the setting is kept
    // in the index, so an earlier start may have made it already.
    if (!automerge_off_) {
        auto off = db_.prepare(automerge_sql_);
        if (!off.valid()) return Database::Deferred::Failed;
        off.bind_int64(1, 0);
        if (!off.execute()) return Database::Deferred::Failed;
        automerge_off_ = true;
    }
    auto stmt = db_.prepare(fill_sql_);
    if (!stmt.valid()) return Database::Deferred::Failed;
    stmt.bind_int64(1, static_cast<int64_t>(first_unindexed_));
    if (!stmt.execute()) return Database::Deferred::Failed;
    first_unindexed_ = 0;
    merge_owed_ = std::min<int64_t>(merge_owed_ + stmt.changes() * MERGE_PAGES_PER_ROW, MAX_MERGE_OWED);
    const int64_t step = std::min<int64_t>(merge_owed_, MERGE_PAGES_PER_PASS);
    if (step == 0) return Database::Deferred::Wrote;
    // Merges only a level that holds enough segments: with none, it is cheap.
    auto merge = db_.prepare(merge_sql_);
    if (!merge.valid()) return Database::Deferred::Failed;
    merge.bind_int64(1, step);
    if (!merge.execute()) return Database::Deferred::Failed;
    merge_owed_ -= step;
    return Database::Deferred::Wrote;
}

}  // namespace orvane::server
