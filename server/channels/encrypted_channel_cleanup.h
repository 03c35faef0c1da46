// Encrypted channels live only while one of their members is online.
#pragma once

#include "server/core/server_fwd.h"

namespace orvane::server::channels {

// Deletes every encrypted channel none of whose members has a logged-in
// session other than `leaving`; when one went, every other logged-in session
// gets its channel list again. A step of the session teardown.
void drop_orphaned_encrypted_channels(OrvaneServer& server, ClientSession& leaving);

}  // namespace orvane::server::channels
