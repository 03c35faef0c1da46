#include "server/voice/voice_keys.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "common/crypto/aad.h"
#include "common/crypto/aes_gcm.h"
#include "common/crypto/kdf.h"
#include "common/crypto/random.h"
#include "common/protocol/voice_records.h"
#include "server/core/record_senders.h"
#include "server/net/client_session.h"
#include "server/net/connection_manager.h"

namespace orvane::server::voice {
namespace {

constexpr size_t WRAPPED_KEY_BYTES = 32 + crypto::AES_GCM_OVERHEAD;  // 60

std::vector<ClientSession*> members_of(OrvaneServer& server, uint32_t channel_id) {
    std::vector<ClientSession*> members;
    for (ClientSession* s : server.connections->get_all_sessions()) {
        if (s->authenticated && s->voice_channel_id == channel_id) members.push_back(s);
    }
    return members;
}

std::vector<uint8_t> wrap_with_aad(const SessionToken& voice_token, const OrvaneServer::ChannelVoiceKey& key,
                                   std::string_view aad) {
    const std::vector<uint8_t> wrapping = crypto::derive_voice_key(voice_token);
    if (wrapping.size() != 32) return {};
    return crypto::aes256gcm_encrypt(wrapping, key.key, aad);
}

void send_wrapped(OrvaneServer& server, ClientSession& session, uint32_t channel_id,
                  const OrvaneServer::ChannelVoiceKey& key, std::string_view aad) {
    if (session.voice_token.is_zero()) return;
    VoiceChannelKeyDistribute record{channel_id, key.epoch, session.voice_token,
                                     wrap_with_aad(session.voice_token, key, aad)};
    if (record.wrapped_key.size() != WRAPPED_KEY_BYTES) {
        std::fprintf(stderr, "[Voice] Could not wrap the key of channel %u for session #%u\n", channel_id,
                     session.id);
        return;
    }
    reply(server, session, MessageType::VoiceChannelKeyDistribute, record);
}

// The associated data is the same for every member: made once.
void send_to_members(OrvaneServer& server, const std::vector<ClientSession*>& members, uint32_t channel_id,
                     const OrvaneServer::ChannelVoiceKey& key) {
    const std::string aad = crypto::voice_key_wrap_aad(channel_id, key.epoch);
    for (ClientSession* s : members) send_wrapped(server, *s, channel_id, key, aad);
}

}  // namespace

std::vector<uint8_t> wrap_channel_voice_key(const SessionToken& voice_token, uint32_t channel_id,
                                            const OrvaneServer::ChannelVoiceKey& key) {
    return wrap_with_aad(voice_token, key, crypto::voice_key_wrap_aad(channel_id, key.epoch));
}

void send_channel_voice_key_to(OrvaneServer& server, ClientSession& session, uint32_t channel_id,
                               const OrvaneServer::ChannelVoiceKey& key) {
    send_wrapped(server, session, channel_id, key, crypto::voice_key_wrap_aad(channel_id, key.epoch));
}

void ensure_and_distribute_channel_voice_key(OrvaneServer& server, uint32_t channel_id) {
    OrvaneServer::ChannelVoiceKey copy;
    {
        std::lock_guard lock(server.voice_key_mutex);
        auto [it, made] = server.channel_voice_keys.try_emplace(channel_id);
        if (made) {
            it->second.epoch = 1;
            crypto::random_bytes(it->second.key.data(), it->second.key.size());
        }
        copy = it->second;
    }
    send_to_members(server, members_of(server, channel_id), channel_id, copy);
}

bool channel_voice_key(OrvaneServer& server, uint32_t channel_id, OrvaneServer::ChannelVoiceKey& out) {
    std::lock_guard lock(server.voice_key_mutex);
    auto it = server.channel_voice_keys.find(channel_id);
    if (it == server.channel_voice_keys.end()) return false;
    out = it->second;
    return true;
}

}  // namespace orvane::server::voice

namespace orvane::server {

void OrvaneServer::rotate_and_distribute_channel_voice_key(uint32_t channel_id) {
    const std::vector<ClientSession*> members = voice::members_of(*this, channel_id);
    OrvaneServer::ChannelVoiceKey copy;
    {
        std::lock_guard lock(voice_key_mutex);
        if (members.empty()) {
            channel_voice_keys.erase(channel_id);
            return;
        }
        ChannelVoiceKey& key = channel_voice_keys[channel_id];  // absent: epoch 0, so it starts at 1
        key.epoch += 1;
        crypto::random_bytes(key.key.data(), key.key.size());
        copy = key;
    }
    voice::send_to_members(*this, members, channel_id, copy);
}

}  // namespace orvane::server
