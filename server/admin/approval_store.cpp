#include "server/admin/approval_store.h"

#include <cstdio>

#include "server/db/database.h"

namespace orvane::server::admin {

std::optional<AccountState> account_state(Database& db, uint32_t user_id) {
    auto stmt = db.prepare("SELECT username, COALESCE(pending_approval, 0) FROM users WHERE id = ?");
    if (!stmt.valid()) return std::nullopt;
    stmt.bind_int64(1, user_id);
    if (!stmt.step()) return std::nullopt;
    return AccountState{stmt.col_text(0), stmt.col_int64(1) != 0};
}

std::vector<PendingUserInfo> pending_members(Database& db) {
    auto stmt = db.prepare(
        "SELECT id, username, created_at FROM users WHERE COALESCE(pending_approval, 0) = 1 ORDER BY created_at");
    std::vector<PendingUserInfo> out;
    while (stmt.step()) {
        out.push_back({stmt.col_u32(0), stmt.col_text(1),
                       stmt.col_u64(2)});
    }
    return out;
}

bool clear_pending(Database& db, uint32_t user_id) {
    auto stmt = db.prepare("UPDATE users SET pending_approval = 0 WHERE id = ?");
    stmt.bind_int64(1, user_id);
    return stmt.execute() && stmt.changes() == 1;
}

bool delete_account(Database& db, uint32_t user_id) {
    Transaction tx(db);
    auto roles_stmt = db.prepare("DELETE FROM user_roles WHERE user_id = ?");
    auto user_stmt = db.prepare("DELETE FROM users WHERE id = ?");
    roles_stmt.bind_int64(1, user_id);
    user_stmt.bind_int64(1, user_id);
    // Rows without a cascade (a mute, a ban, a channel membership) make the
    // second delete fail; the roles then stay too.
    if (tx.active() && roles_stmt.execute() && user_stmt.execute() && user_stmt.changes() == 1 && tx.commit())
        return true;
    std::fprintf(stderr, "[Admin] Could not delete account %u; nothing was removed\n", user_id);
    return false;
}

}  // namespace orvane::server::admin
