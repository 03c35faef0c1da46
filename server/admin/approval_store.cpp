#include "server/admin/approval_store.h"

#include <cstdio>

#include "server/auth/account_store.h"
#include "server/auth/role_manager.h"
#include "server/db/database.h"

namespace orvane::server::admin {

bool delete_account(Database& db, RoleManager& roles, uint32_t user_id) {
    Transaction tx(db);
    // Rows without a cascade (a mute, a ban, a channel membership) make the
    // account's delete fail; the roles then stay too.
    if (tx.active() && roles.delete_user_roles(user_id) && accounts::delete_account(db, user_id) && tx.commit())
        return true;
    std::fprintf(stderr, "[Admin] Could not delete account %u; nothing was removed\n", user_id);
    return false;
}

}  // namespace orvane::server::admin
