// Voice-channel presence as the rest of the server sees it: the member list
// of a channel. The channel keys live in voice_keys.cpp.
#include "server/core/orvane_server.h"
#include "server/voice/voice_lists.h"

namespace orvane::server {

void OrvaneServer::broadcast_voice_user_list(uint32_t channel_id) { voice::send_voice_user_list(*this, channel_id); }

}  // namespace orvane::server
