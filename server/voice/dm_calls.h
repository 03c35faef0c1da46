// Direct calls' shared steps: the call states the conversation's participants
// hear, and the end of a call. Main thread only.
#pragma once

#include <cstdint>

#include "server/core/server_fwd.h"

namespace orvane::server::voice {

// Bit 31 of a router channel: the rest is a direct call's id.
inline constexpr uint32_t DM_CALL_CHANNEL_FLAG = 0x80000000u;

// The call's state (1 ringing, 2 active, by the joined count) to every
// participant of its conversation. Real tokens go only to the users who
// joined; the others get the same ids with all-zero tokens. Unknown call:
// nothing.
void broadcast_dm_call_state(OrvaneServer& server, uint32_t call_id);

// The ended state (0, empty lists) to the conversation's participants,
// leaving out `skip_user` (0 = none).
void send_dm_call_ended(OrvaneServer& server, uint32_t call_id, uint64_t conversation_id, uint32_t skip_user);

// Ends the call: its members leave the router, the whole conversation hears
// the ended state, the call is forgotten and an idle relay stops. Unknown
// call: nothing.
void end_dm_call(OrvaneServer& server, uint32_t call_id);

}  // namespace orvane::server::voice
