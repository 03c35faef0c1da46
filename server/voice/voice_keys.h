// Channel voice keys handed to the members: each member gets the channel's
// key wrapped under a key derived from its own voice token, and the key is
// replaced whenever a member goes. The keys themselves live in the server's
// ChannelKeyTable (channel_key_table.h). Main thread only.
#pragma once

#include <cstdint>

#include "server/core/server_fwd.h"

namespace orvane::server::voice {

// Makes the channel's key when it has none (epoch 1) and sends the current
// key to every member of the channel, those who had it included.
void ensure_and_distribute_channel_voice_key(OrvaneServer& server, uint32_t channel_id);

// A new key for the members left in the channel, sent to each; with none
// left the key is dropped.
void rotate_and_distribute_channel_voice_key(OrvaneServer& server, uint32_t channel_id);

}  // namespace orvane::server::voice
