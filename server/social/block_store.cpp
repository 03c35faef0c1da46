/*
 * Keeps block relations between members in the user_blocks table as blocker and blocked id pairs,
 * and answers whether one member blocks another and whom a member blocks. Each function prepares
 * its statement, binds the ids in placeholder order and gives up quietly when preparation fails,
 * so callers get no error. Writes return nothing and reads fall back to not blocked or an empty
 * list.
 */
#include "server/social/block_store.h"

#include "server/auth/account_store.h"
#include "server/db/database.h"

namespace orvane::server::social {

void add_block(Database& db, uint32_t blocker_id, uint32_t blocked_id, int64_t now_ms) {
    // A block on an id that accounts::missing reports is not stored.
    if (accounts::missing(db, blocked_id)) return;
    auto stmt = db.prepare("INSERT OR IGNORE INTO user_blocks (blocker_id, blocked_id, created_at) VALUES (?, ?, ?)");
    if (!stmt.valid()) return;
    stmt.bind_int64(1, blocker_id);
    stmt.bind_int64(2, blocked_id);
    stmt.bind_int64(3, now_ms);
    (void)stmt.execute();
}

// Removing a pair that is not there deletes nothing and is not reported.
void remove_block(Database& db, uint32_t blocker_id, uint32_t blocked_id) {
    auto stmt = db.prepare("DELETE FROM user_blocks WHERE blocker_id = ? AND blocked_id = ?");
    if (!stmt.valid()) return;
    stmt.bind_int64(1, blocker_id);
    stmt.bind_int64(2, blocked_id);
    (void)stmt.execute();
}

bool blocks(Database& db, uint32_t blocker_id, uint32_t blocked_id) {
    auto stmt = db.prepare("SELECT 1 FROM user_blocks WHERE blocker_id = ? AND blocked_id = ?");
    if (!stmt.valid()) return false;
    stmt.bind_int64(1, blocker_id);
    stmt.bind_int64(2, blocked_id);
    // A single step that yields a row means the pair exists.
    return stmt.step();
}

std::vector<uint32_t> blocked_by(Database& db, uint32_t blocker_id) {
    std::vector<uint32_t> ids;
    auto stmt = db.prepare("SELECT blocked_id FROM user_blocks WHERE blocker_id = ?");
    // A failed prepare returns an empty list, the same as a member who blocks nobody.
    if (!stmt.valid()) return ids;
    stmt.bind_int64(1, blocker_id);
    while (stmt.step()) ids.push_back(stmt.col_u32(0));
    return ids;
}

}  // namespace orvane::server::social
