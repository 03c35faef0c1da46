// Deleting a denied account: its role rows and its `users` row go together
// (the account store owns the row, the role store the assignments). Main
// thread only; holds nothing but the database and role store it is given.
#pragma once

#include <cstdint>

#include "server/core/server_fwd.h"

namespace orvane::server::admin {

// Deletes the account and its role rows, both or neither; false (with the
// reason on standard error) when the account row could not be deleted, e.g.
// because other rows still name it.
bool delete_account(Database& db, RoleManager& roles, uint32_t user_id);

}  // namespace orvane::server::admin
