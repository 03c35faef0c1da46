// The few statements of the channel requests that the channel cache does not
// own: a user's stored name and the key holders of an encrypted channel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/protocol/member_admin_records.h"
#include "server/core/server_fwd.h"

namespace orvane::server::channels {

// The account's current name; empty when there is no such account.
std::string stored_username(Database& db, uint32_t user_id);

// Members holding a wrapped key, oldest addition first and ties by name; an
// adder who is gone reads as an empty name. Nothing when the statement
// cannot be prepared.
std::optional<std::vector<EncChannelMember>> key_holders(Database& db, uint32_t channel_id);

}  // namespace orvane::server::channels
