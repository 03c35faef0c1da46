// Channel lists for other sessions than the requester's: each list is built
// for its receiver's own user, so private and encrypted channels reach only
// those allowed to see them, with their own wrapped keys.
#pragma once

#include <cstdint>

#include "server/core/record_senders.h"

namespace orvane::server::channels {

// A fresh channel list to every open, logged-in session that `receives`
// accepts (every one when empty).
void relist_channels(OrvaneServer& server, const SessionFilter& receives = {});

// The user's first open, logged-in session in the connection table's order;
// null when the user has none.
ClientSession* first_session_of(OrvaneServer& server, uint32_t user_id);

}  // namespace orvane::server::channels
