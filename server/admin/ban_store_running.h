// The ban store's read of every user ban in force, for lists that show many
// members at once. Main thread only.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "server/admin/ban_store.h"

namespace orvane::server::admin {

// Each user's ban that runs at `now` (for good, or ending after it), read
// without deleting anything; empty when the statement cannot be prepared.
std::unordered_map<uint32_t, Ban> running_user_bans(Database& db, int64_t now);

}  // namespace orvane::server::admin
