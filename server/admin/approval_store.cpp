#include "server/admin/approval_store.h"

#include <cstdio>

#include "server/auth/account_store.h"
#include "server/db/database.h"

namespace orvane::server::admin {

bool delete_account(Database& db, uint32_t user_id) {
    Transaction tx(db);
    auto roles_stmt = db.prepare("DELETE FROM user_roles WHERE user_id = ?");
    roles_stmt.bind_int64(1, user_id);
    // Rows without a cascade (a mute, a ban, a channel membership) make the
    // account's delete fail; the roles then stay too.
    if (tx.active() && roles_stmt.execute() && accounts::delete_account(db, user_id) && tx.commit()) return true;
    std::fprintf(stderr, "[Admin] Could not delete account %u; nothing was removed\n", user_id);
    return false;
}

}  // namespace orvane::server::admin
