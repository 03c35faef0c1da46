// Voice channels: join, leave, state updates, invites and whispers. None of
// the routes carries a mask; each handler asks for the rights it needs.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/protocol/soundboard_records.h"
#include "common/protocol/voice_records.h"
#include "server/auth/auth_manager.h"
#include "server/auth/permissions.h"
#include "server/auth/rights.h"
#include "server/auth/role_manager.h"
#include "server/channels/channel_manager.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"
#include "server/net/client_session.h"
#include "server/social/block_store.h"
#include "server/voice/voice_keys.h"
#include "server/voice/voice_place.h"
#include "server/voice/voice_router.h"

namespace orvane::server {
namespace {

// The leading decimal digits of a stored setting; 0 without any, or past u32.
uint32_t leading_number(std::string_view text) {
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > UINT32_MAX) return 0;
    }
    return static_cast<uint32_t>(value);
}

// The channel's sound and then the joiner's, each framed once for the
// channel's voice members, the joiner included. Sound ids are the clients'
// business: they are not checked against the soundboard.
void play_entry_sounds(OrvaneServer& server, const ClientSession& joiner, uint32_t channel_id) {
    auto play = [&](uint32_t sound_id, uint32_t user_id) {
        to_sessions(server, MessageType::SoundboardPlay, SoundboardPlay{sound_id, user_id},
                    [channel_id](const ClientSession& s) { return s.voice_channel_id == channel_id; });
    };
    if (const uint32_t sound = server.channels->entry_sound_id(channel_id); sound != 0) play(sound, 0);
    const uint32_t own = leading_number(server.auth->get_user_setting(joiner.user_id, "entrance_sound_id", "0"));
    if (own != 0) play(own, joiner.user_id);
}

}  // namespace

void OrvaneServer::handle_voice_join(ClientSession& session, BinaryReader& reader) {
    VoiceJoinRequest request;
    if (!deserialize(reader, request)) return;
    const uint32_t channel_id = request.channel_id;
    if (!channels->channel_exists(channel_id)) return;
    auto refuse = [&](const char* error) {
        reply(*this, session, MessageType::VoiceJoinResponse, VoiceJoinResponse{false, 0, SessionToken{}, error, 128});
    };
    auto accept = [&] {
        reply(*this, session, MessageType::VoiceJoinResponse,
              VoiceJoinResponse{true, voice::voice_port(*this), session.voice_token, "", config.max_voice_bitrate});
    };
    // The role bit and the channel: visibility, and the bit surviving the
    // channel's overrides.
    if (!auth::has_channel_right(*this, session.user_id, channel_id, CONNECT_VOICE))
        return refuse("You don't have permission to connect to voice");
    if (roles->is_voice_muted(session.user_id)) return refuse("You are voice muted");
    // A rejoin spends nothing: same token, no key, no list.
    if (session.voice_channel_id == channel_id && !session.voice_token.is_zero()) return accept();
    if (!rate_limiter->allow(Rate::Join, std::to_string(session.user_id)))
        return refuse("Too many join requests. Please wait.");

    const uint32_t previous = voice::take_voice_place(*this, session, channel_id);
    accept();
    voice::announce_voice_place(*this, channel_id, previous);
    play_entry_sounds(*this, session, channel_id);
}

void OrvaneServer::handle_voice_leave(ClientSession& session, BinaryReader& reader) {
    VoiceLeave request;
    if (!deserialize(reader, request)) return;
    if (!session.voice_token.is_zero()) voice->remove_participant(session.voice_token);
    const uint32_t channel_id = session.voice_channel_id;
    session.voice_channel_id = 0;
    session.voice_token = SessionToken{};
    session.voice_flags = {};
    if (channel_id != 0) voice::rotate_and_distribute_channel_voice_key(*this, channel_id);
    if (voice->is_running() && voice->participant_count() == 0) voice->stop();
    if (channel_id != 0) broadcast_voice_user_list(channel_id);
}

void OrvaneServer::handle_voice_state_update(ClientSession& session, BinaryReader& reader) {
    VoiceStateUpdate request;
    if (!deserialize(reader, request)) return;
    if (session.voice_channel_id == 0) return;
    // Every update sends the whole list to every session.
    if (!rate_limiter->allow(Rate::VoiceState, std::to_string(session.user_id))) return;
    session.voice_flags = {request.voice_flag_1, request.voice_flag_2};
    broadcast_voice_user_list(session.voice_channel_id);
}

void OrvaneServer::handle_voice_invite(ClientSession& session, BinaryReader& reader) {
    VoiceInvite request;
    if (!deserialize(reader, request)) return;
    const uint32_t channel_id = request.channel_id;
    if (channel_id == 0 || channel_id != session.voice_channel_id) return;
    if (!rate_limiter->allow(Rate::VoiceInvite, std::to_string(session.user_id))) return;
    if (social::blocks(*db, request.user_id, session.user_id)) return;
    const std::string name = channels->stored_name(channel_id);
    if (name.empty()) return;
    // The role bit, the channel's overrides and visibility: an encrypted
    // channel needs membership, a private one membership or ADMINISTRATOR.
    if (!auth::has_channel_right(*this, request.user_id, channel_id, CONNECT_VOICE))
        return;
    to_user(*this, request.user_id, MessageType::VoiceInviteReceived,
            VoiceInviteReceived{channel_id, name, session.user_id, session.username});
}

void OrvaneServer::handle_voice_whisper_set(ClientSession& session, BinaryReader& reader) {
    VoiceWhisperSet request;
    if (!deserialize(reader, request)) return;
    if (session.voice_channel_id == 0) return;
    if (!rate_limiter->allow(Rate::VoiceState, std::to_string(session.user_id))) return;
    // The router keeps a set: a repeated id counts once, but the announcement
    // echoes the list as it came.
    voice->set_whisper_targets(session.voice_token, request.target_user_ids);
    to_channel(*this, session.voice_channel_id, MessageType::VoiceWhisperState,
               VoiceWhisperState{session.user_id, std::move(request.target_user_ids)});
}

}  // namespace orvane::server
