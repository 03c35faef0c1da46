// Voice-channel presence as the rest of the server sees it: the member list
// of a channel, its media key, and rendezvous membership.
#include "common/crypto/random.h"
#include "common/protocol/voice_records.h"
#include "server/net/connection_manager.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"

namespace orvane::server {

void OrvaneServer::rendezvous_session_gone(uint32_t session_id) { rendezvous_sessions.erase(session_id); }

void OrvaneServer::rotate_and_distribute_channel_voice_key(uint32_t channel_id) {
    bool anyone_left = false;
    for (ClientSession* s : connections->get_all_sessions()) {
        if (s->authenticated && s->voice_channel_id == channel_id) anyone_left = true;
    }
    std::lock_guard lock(voice_key_mutex);
    if (!anyone_left) {
        channel_voice_keys.erase(channel_id);
        return;
    }
    ChannelVoiceKey& key = channel_voice_keys[channel_id];
    key.epoch += 1;
    crypto::random_bytes(key.key.data(), key.key.size());
    // Handing each member its wrapped copy comes with the voice handlers.
}

void OrvaneServer::broadcast_voice_user_list(uint32_t channel_id) {
    VoiceUserList list;
    list.channel_id = channel_id;
    for (ClientSession* s : connections->get_all_sessions()) {
        if (!s->authenticated || s->voice_channel_id != channel_id) continue;
        list.members.push_back(VoiceStateUpdate{s->user_id, channel_id, s->username, s->voice_flags[0],
                                                s->voice_flags[1], false, s->voice_token});
    }
    to_sessions(*this, MessageType::VoiceUserList, list);
}

}  // namespace orvane::server
