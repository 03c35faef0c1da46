// Friends hear when a member comes online and when the member's session goes.
#pragma once

#include <cstdint>

#include "server/core/server_fwd.h"

namespace orvane::server::social {

// FriendStatusUpdate {user_id, online} to every session of each accepted
// friend of the user; requests either way are not told.
void tell_friends(OrvaneServer& server, uint32_t user_id, bool online);

}  // namespace orvane::server::social
