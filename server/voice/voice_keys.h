// Channel voice keys: one random 32-byte key with an epoch per voice channel
// that has members, handed to each member wrapped under a key derived from
// that member's own voice token, and replaced whenever a member goes.
//
// The table is OrvaneServer::channel_voice_keys under voice_key_mutex; only
// these functions touch it. The mutex is held while the table is read or
// changed and never while a frame is queued. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "common/session_token.h"
#include "server/core/orvane_server.h"

namespace orvane::server::voice {

// The key sealed for one voice token: nonce, ciphertext and tag (60 bytes),
// under the token's derived key and the channel's and epoch's associated
// data. Empty when sealing fails.
std::vector<uint8_t> wrap_channel_voice_key(const SessionToken& voice_token, uint32_t channel_id,
                                            const OrvaneServer::ChannelVoiceKey& key);

// Makes the channel's key when it has none (epoch 1) and sends the current
// key to every member of the channel, those who had it included.
void ensure_and_distribute_channel_voice_key(OrvaneServer& server, uint32_t channel_id);

// VoiceChannelKeyDistribute to that session alone; nothing when it holds no
// voice token or the wrap fails.
void send_channel_voice_key_to(OrvaneServer& server, ClientSession& session, uint32_t channel_id,
                               const OrvaneServer::ChannelVoiceKey& key);

// The current entry of the channel, if any (tests and diagnostics).
bool channel_voice_key(OrvaneServer& server, uint32_t channel_id, OrvaneServer::ChannelVoiceKey& out);

}  // namespace orvane::server::voice
