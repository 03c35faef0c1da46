#include "server/channels/search_index_fill.h"

#include "server/db/pass_transaction.h"

namespace orvane::server {

SearchIndexFill::SearchIndexFill(Database& db, const char* fill_sql) : db_(db), fill_sql_(fill_sql) {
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
    auto stmt = db_.prepare(fill_sql_);
    if (!stmt.valid()) return Database::Deferred::Failed;
    stmt.bind_int64(1, static_cast<int64_t>(first_unindexed_));
    if (!stmt.execute()) return Database::Deferred::Failed;
    first_unindexed_ = 0;
    return Database::Deferred::Wrote;
}

}  // namespace orvane::server
