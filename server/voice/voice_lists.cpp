/*
 * ChannelAudience settles once, at construction, whether a channel is restricted, then answers per
 * session from a per-user cache. send_voice_user_list builds the member list twice, with real and
 * with zeroed tokens. It sends each list through to_sessions with a filter that admits members
 * only for the first and admitted non-members only for the second, so no session receives both.
 */
#include "server/voice/voice_lists.h"

#include "server/auth/rights.h"
#include "server/channels/channel_manager.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/net/client_session.h"
#include "server/net/connection_manager.h"

namespace orvane::server::voice {

ChannelAudience::ChannelAudience(OrvaneServer& server, uint32_t channel_id) : server_(server), channel_id_(channel_id) {
    bool found = false;
    const bool is_private = server.channels->is_private(channel_id, found);
    // A channel with no row is unrestricted; is_encrypted is asked only for a found channel that
    // is not private.
    restricted_ = found && (is_private || server.channels->is_encrypted(channel_id));
}

bool ChannelAudience::admits(const ClientSession& s) {
    if (!restricted_) return true;
    // Cached by user id: three sessions of one user cost one sees_channel call.
    auto [it, fresh] = seen_.try_emplace(s.user_id, false);
    if (fresh) it->second = auth::sees_channel(server_, s.user_id, channel_id_);
    return it->second;
}

VoiceUserList voice_user_list(OrvaneServer& server, uint32_t channel_id, bool real_tokens) {
    VoiceUserList list;
    list.channel_id = channel_id;
    server.connections->for_each_session([&](ClientSession& s) {
        // Unauthenticated sessions are left out even when their voice_channel_id matches.
        if (!s.authenticated || s.voice_channel_id != channel_id) return;
        list.members.push_back(VoiceStateUpdate{s.user_id, channel_id, s.username, s.voice_flags[0],
                                                s.voice_flags[1], false,
                                                real_tokens ? s.voice_token : SessionToken{}});
    });
    return list;
}

void send_voice_user_list(OrvaneServer& server, uint32_t channel_id) {
    ChannelAudience audience(server, channel_id);
    auto receives = [&](bool member) {
        return [&, member](const ClientSession& s) {
            if ((s.voice_channel_id == channel_id) != member) return false;
            return member || audience.admits(s);
        };
    };
    // A member of the channel always sees it: it passed the join's access check.
    to_sessions(server, MessageType::VoiceUserList, voice_user_list(server, channel_id, true), receives(true));
    to_sessions(server, MessageType::VoiceUserList, voice_user_list(server, channel_id, false), receives(false));
}

}  // namespace orvane::server::voice
