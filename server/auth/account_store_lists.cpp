/*
 * Reads many `users` rows at once. A username LIKE search is walked row by row through a callback.
 * Last-seen times and presence for a set of ids are read in chunks through
 * `message_sql::read_in_chunks` and returned as maps keyed by id.
 */
#include "server/auth/account_store_lists.h"

#include "server/channels/message_sql.h"
#include "server/db/database.h"

namespace orvane::server::accounts {

// The pattern is bound as given, with backslash as the LIKE escape, so the caller supplies the
// wildcards and escapes. Rows come in case-insensitive username order. One `ListedAccount` is
// reused, so `visit` sees each row only during its call. Returns false only when the statement
// cannot be prepared; zero matches still return true.
bool walk_accounts_like(Database& db, const std::string& pattern,
                        const std::function<void(const ListedAccount&)>& visit) {
    auto stmt = db.prepare(
        "SELECT id, COALESCE(disabled, 0), COALESCE(pending_approval, 0), COALESCE(presence, 0), username, "
        "created_at, COALESCE(last_seen_at, 0) FROM users WHERE username LIKE ? ESCAPE '\\' "
        "ORDER BY username COLLATE NOCASE");
    if (!stmt.valid()) return false;
    stmt.bind_text(1, pattern);
    ListedAccount a;
    while (stmt.step()) {
        a.id = stmt.col_u32(0);
        a.disabled = stmt.col_int64(1) != 0;
        a.pending = stmt.col_int64(2) != 0;
        a.presence = stmt.col_int64(3);
        a.username = stmt.col_text(4);
        a.created_at = stmt.col_int64(5);
        a.last_seen_at = stmt.col_int64(6);
        visit(a);
    }
    return true;
}

std::unordered_map<uint32_t, uint64_t> last_seen_of(Database& db, std::span<const uint64_t> ids) {
    std::unordered_map<uint32_t, uint64_t> out;
    // An empty id set returns an empty map without touching the database.
    if (ids.empty()) return out;
    // Ids are queried in groups of at most `MAX_IN_LIST`. Ids with no row are simply absent from
    // the map.
    message_sql::read_in_chunks(db, "SELECT id, COALESCE(last_seen_at, 0) FROM users WHERE id IN (", ids, "",
                                message_sql::MAX_IN_LIST,
                                [&](const Database::Statement& row) { out[row.col_u32(0)] = row.col_u64(1); });
    return out;
}

std::unordered_map<uint32_t, ShownPresence> presence_of(Database& db, std::span<const uint64_t> ids) {
    std::unordered_map<uint32_t, ShownPresence> out;
    if (ids.empty()) return out;
    message_sql::read_in_chunks(
        db, "SELECT id, COALESCE(presence, 0), COALESCE(status_text, '') FROM users WHERE id IN (", ids, "",
        message_sql::MAX_IN_LIST, [&](const Database::Statement& row) {
            // The presence value is narrowed to 8 bits.
            out[row.col_u32(0)] = ShownPresence{static_cast<uint8_t>(row.col_int64(1)), row.col_text(2)};
        });
    return out;
}

}  // namespace orvane::server::accounts
