// What sessions hear of a voice channel: its member list (VoiceUserList) and
// who may hear it. Tokens authenticate datagrams and wrap the channel key, so
// only the channel's own members see real voice tokens; everyone else gets
// all-zero ones. A private or encrypted channel is heard of only by sessions
// whose user sees it. Main thread only.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "common/protocol/voice_records.h"
#include "server/core/server_fwd.h"

namespace orvane::server::voice {

// Which users may hear of one channel's voice members and streams: everyone
// for a public channel (or one without a row); otherwise those who see it,
// each user asked once.
class ChannelAudience {
public:
    ChannelAudience(OrvaneServer& server, uint32_t channel_id);
    bool admits(const ClientSession& s);

private:
    OrvaneServer& server_;
    uint32_t channel_id_;
    bool restricted_ = false;
    std::unordered_map<uint32_t, bool> seen_;  // user id -> sees the channel
};

// The channel's members, one entry per logged-in session in it, in the
// connection manager's order; every token zero unless `real_tokens`.
VoiceUserList voice_user_list(OrvaneServer& server, uint32_t channel_id, bool real_tokens);

// The list to every logged-in session of the audience: real tokens to the
// channel's members, zeros to the rest, each of the two frames built once.
// An empty list is sent too: it tells clients that the channel emptied.
void send_voice_user_list(OrvaneServer& server, uint32_t channel_id);

}  // namespace orvane::server::voice
