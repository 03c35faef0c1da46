/*
 * Loads every user ban in force at now into a map keyed by user id, in one query. Like
 * has_running_user_ban, it filters in SQL and deletes nothing.
 */
#include "server/admin/ban_store_running.h"

#include "server/db/database.h"

namespace orvane::server::admin {

std::unordered_map<uint32_t, Ban> running_user_bans(Database& db, int64_t now) {
    std::unordered_map<uint32_t, Ban> out;
    auto stmt = db.prepare(
        "SELECT user_id, COALESCE(reason, ''), COALESCE(expires_at, 0) FROM user_bans "
        "WHERE expires_at = 0 OR expires_at > ?");
    if (!stmt.valid()) return out;
    stmt.bind_int64(1, now);
    while (stmt.step()) out[stmt.col_u32(0)] = Ban{stmt.col_text(1), stmt.col_int64(2)};
    return out;
}

}  // namespace orvane::server::admin
