/*
 * Both public calls take the same path. They collect the authenticated sessions whose
 * voice_channel_id matches and get a key from server.voice_keys (ensure or rotate). Each member
 * then gets its own VoiceChannelKeyDistribute record, sealed with AES-256-GCM and bound to the
 * channel id and epoch. Members are handled one by one, so a member with an all-zero token or a
 * failed wrap is skipped without stopping delivery to the rest.
 */
#include "server/voice/voice_keys.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "common/crypto/aad.h"
#include "common/crypto/aes_gcm.h"
#include "common/crypto/kdf.h"
#include "common/protocol/voice_records.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/net/client_session.h"
#include "server/net/connection_manager.h"

namespace orvane::server::voice {
namespace {

// The length a good wrap must have; any other length counts as a failed wrap, including the empty
// vector wrap_with_aad returns when the derived key is not 32 bytes.
constexpr size_t WRAPPED_KEY_BYTES = 32 + crypto::AES_GCM_OVERHEAD;  // 60

// Linear scan over every connected session; sessions not yet authenticated are left out even when
// their voice channel matches.
std::vector<ClientSession*> members_of(OrvaneServer& server, uint32_t channel_id) {
    std::vector<ClientSession*> members;
    for (ClientSession* s : server.connections->get_all_sessions()) {
        if (s->authenticated && s->voice_channel_id == channel_id) members.push_back(s);
    }
    return members;
}

std::vector<uint8_t> wrap_with_aad(const SessionToken& voice_token, const ChannelVoiceKey& key,
                                   std::string_view aad) {
    const std::vector<uint8_t> wrapping = crypto::derive_voice_key(voice_token);
    if (wrapping.size() != 32) return {};
    return crypto::aes256gcm_encrypt(wrapping, key.key, aad);
}

void send_wrapped(OrvaneServer& server, ClientSession& session, uint32_t channel_id,
                  const ChannelVoiceKey& key, std::string_view aad) {
    // Skipped silently, unlike a failed wrap, which is logged.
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
                     const ChannelVoiceKey& key) {
    // Because the epoch is part of the associated data, a wrap made for epoch 2 fails GCM
    // authentication when checked against epoch 3's data.
    const std::string aad = crypto::voice_key_wrap_aad(channel_id, key.epoch);
    for (ClientSession* s : members) send_wrapped(server, *s, channel_id, key, aad);
}

}  // namespace

void ensure_and_distribute_channel_voice_key(OrvaneServer& server, uint32_t channel_id) {
    // The joining session must already carry its new voice_channel_id (take_voice_place sets it),
    // or members_of misses it and it gets no key.
    send_to_members(server, members_of(server, channel_id), channel_id, server.voice_keys.ensure(channel_id));
}

void rotate_and_distribute_channel_voice_key(OrvaneServer& server, uint32_t channel_id) {
    const std::vector<ClientSession*> members = members_of(server, channel_id);
    // Members are gathered before rotating so rotate learns whether anyone is left; when it yields
    // no key, as with an emptied channel, nothing is sent.
    if (const auto key = server.voice_keys.rotate(channel_id, !members.empty()))
        send_to_members(server, members, channel_id, *key);
}

}  // namespace orvane::server::voice
