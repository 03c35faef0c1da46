// A session's place in a voice channel: taking one (a join, or a moderator's
// move) and what the channels on both sides hear of it. Main thread only.
#pragma once

#include <cstdint>

#include "server/core/server_fwd.h"

namespace orvane::server::voice {

// Puts the session in `channel_id` under a fresh voice token: the previous
// token leaves the router at once (its datagrams are refused from then on),
// the relay starts when idle and the new token is registered, pinned to the
// session's address. `voice_flags` stay. Returns the previous channel (0 =
// none).
uint32_t take_voice_place(OrvaneServer& server, ClientSession& session, uint32_t channel_id);

// After take_voice_place: the new channel's key to its members, then, when
// the session came from another channel, a new key for those left there and
// the lists of the new and then the previous channel; otherwise the new
// channel's list alone.
void announce_voice_place(OrvaneServer& server, uint32_t channel_id, uint32_t previous_channel_id);

// The UDP port clients send voice to: the relay's bound port, else the
// configured one.
uint16_t voice_port(const OrvaneServer& server);

}  // namespace orvane::server::voice
