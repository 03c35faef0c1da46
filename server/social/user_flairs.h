// Telling every member of a changed flair (or banner revision).
#pragma once

#include <cstdint>

#include "server/core/server_fwd.h"

namespace orvane::server::social {

// The user's flair entry, framed once, to every open, logged-in session, the
// owner's own included.
void broadcast_user_flair(OrvaneServer& server, uint32_t user_id);

}  // namespace orvane::server::social
