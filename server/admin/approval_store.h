// The approval store: the pending state of `users` rows. Main thread only;
// holds nothing but the database it is given. The column reads NULL and 0 as
// "not pending".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/protocol/moderation_records.h"
#include "server/core/server_fwd.h"

namespace orvane::server::admin {

struct AccountState {
    std::string username;
    bool pending = false;
};

// Nothing when the row is missing or cannot be read.
std::optional<AccountState> account_state(Database& db, uint32_t user_id);
// Pending accounts, oldest first; empty when the query cannot be prepared.
std::vector<PendingUserInfo> pending_members(Database& db);
// True when the row's flag was cleared.
bool clear_pending(Database& db, uint32_t user_id);
// Deletes the account and its role rows, both or neither; false (with the
// reason on standard error) when the account row could not be deleted, e.g.
// because other rows still name it.
bool delete_account(Database& db, uint32_t user_id);

}  // namespace orvane::server::admin
