/*
 * Gets a user's stored name by delegating to accounts::username_of.
 */
#include "server/channels/channel_request_store.h"

#include "server/auth/account_store.h"
#include "server/db/database.h"

namespace orvane::server::channels {

std::string stored_username(Database& db, uint32_t user_id) {
    return accounts::username_of(db, user_id);
}

}  // namespace orvane::server::channels
