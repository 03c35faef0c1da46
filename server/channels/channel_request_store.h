// The few statements of the channel requests that the channel cache does not
// own: the entry sound (stored, never cached or read by the server) and a
// user's stored name.
#pragma once

#include <cstdint>
#include <string>

#include "server/core/server_fwd.h"

namespace orvane::server::channels {

// The sound played on entry; true when the statement ran (whatever the id).
bool set_entry_sound_id(Database& db, uint32_t channel_id, int32_t sound_id);

// The account's current name; empty when there is no such account.
std::string stored_username(Database& db, uint32_t user_id);

}  // namespace orvane::server::channels
