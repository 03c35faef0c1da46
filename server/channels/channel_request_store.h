// The few statements of the channel requests that the channel cache does not
// own: a user's stored name.
#pragma once

#include <cstdint>
#include <string>

#include "server/core/server_fwd.h"

namespace orvane::server::channels {

// The account's current name; empty when there is no such account.
std::string stored_username(Database& db, uint32_t user_id);

}  // namespace orvane::server::channels
