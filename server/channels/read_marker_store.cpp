/*
 * Reads and writes channel_read_markers rows keyed by member and channel. Direct reads and stores
 * first run the database's deferred writes through settle_held, then run their own statement.
 * AuthorReadMarkers registers its write() as a deferred write when constructed and removes it when
 * destroyed. While a pass's batch is open, posted() only records moves in held_; write() upserts
 * them and empties the map, and the second registered callback empties it without writing.
 */
#include "server/channels/read_marker_store.h"

#include "server/db/pass_transaction.h"

namespace orvane::server::channels {

namespace {

bool upsert(Database& db, uint32_t user_id, uint32_t channel_id, uint64_t message_id, int64_t now_ms) {
    // ON CONFLICT overwrites the marker with whatever id is given, so this statement can move it
    // backwards; the direction is left to callers.
    auto stmt = db.prepare(
        "INSERT INTO channel_read_markers (user_id, channel_id, last_read_message_id, updated_at) VALUES (?, ?, ?, ?) "
        "ON CONFLICT(user_id, channel_id) DO UPDATE SET last_read_message_id = excluded.last_read_message_id, "
        "updated_at = excluded.updated_at");
    stmt.bind_int64(1, user_id);
    stmt.bind_int64(2, channel_id);
    stmt.bind_int64(3, static_cast<int64_t>(message_id));
    stmt.bind_int64(4, now_ms);
    return stmt.execute();
}

// The held moves go first, so the statement meets what a write per post would
// have left. A search-index fill that fails here loses the batch at its commit
// anyway; the markers are written either way.
void settle_held(Database& db) { [[maybe_unused]] const bool filled = db.run_deferred(); }

}  // namespace

uint64_t read_marker(Database& db, uint32_t user_id, uint32_t channel_id) {
    settle_held(db);
    auto stmt = db.prepare("SELECT last_read_message_id FROM channel_read_markers WHERE user_id = ? AND channel_id = ?");
    stmt.bind_int64(1, user_id);
    stmt.bind_int64(2, channel_id);
    // Without a row, step() is false and the marker reads as 0.
    return stmt.step() ? stmt.col_u64(0) : 0;
}

bool store_read_marker(Database& db, uint32_t user_id, uint32_t channel_id, uint64_t message_id, int64_t now_ms) {
    settle_held(db);
    return upsert(db, user_id, channel_id, message_id, now_ms);
}

AuthorReadMarkers::AuthorReadMarkers(Database& db) : db_(db) {
    // Both callbacks capture this, so the destructor must remove the registration before the
    // object goes away.
    deferred_id_ = db_.add_deferred([this] { return write(); }, [this] { held_.clear(); });
}

AuthorReadMarkers::~AuthorReadMarkers() { db_.remove_deferred(deferred_id_); }

void AuthorReadMarkers::posted(uint32_t user_id, uint32_t channel_id, uint64_t message_id, int64_t now_ms) {
    // Without a pass, or once its batch is closed, the marker is written at once and the result of
    // the upsert is ignored.
    if (!db_.pass() || !db_.pass()->open()) {
        upsert(db_, user_id, channel_id, message_id, now_ms);
        return;
    }
    // Later posts overwrite the held move: an author posting 10 and then 11 in one channel leaves
    // only 11 held.
    held_[{user_id, channel_id}] = {message_id, now_ms};
}

Database::Deferred AuthorReadMarkers::write() {
    if (held_.empty()) return Database::Deferred::Nothing;
    bool wrote = false;
    // upsert is called before the OR, so every row is tried even after a failure; Wrote is
    // returned if any row succeeded.
    for (const auto& [key, move] : held_) wrote = upsert(db_, key.first, key.second, move.message_id, move.at_ms) || wrote;
    // The map is emptied whether or not each row succeeded, so a failed row is not retried.
    held_.clear();
    return wrote ? Database::Deferred::Wrote : Database::Deferred::Nothing;
}

}  // namespace orvane::server::channels
