/*
 * Builds the picture from a single get_all_sessions copy. Occupied channels are gathered into a
 * std::set, so their lists go out in ascending channel id, each only when ChannelAudience admits
 * the new session. Each active video stream follows, filtered by the audience of the streamer's
 * voice channel.
 */
#include "server/voice/voice_login_snapshot.h"

#include <set>
#include <vector>

#include "common/protocol/voice_records.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/net/client_session.h"
#include "server/net/connection_manager.h"
#include "server/voice/video_streams.h"
#include "server/voice/voice_lists.h"

namespace orvane::server::voice {
namespace {

// Voice tokens authenticate datagrams and wrap the channel key: only a member
// of the same channel sees the real ones.
bool sees_voice_tokens(const ClientSession& viewer, uint32_t channel_id) {
    // The zero check matters: a viewer outside voice has channel 0 and must not match a channel id
    // of 0.
    return viewer.voice_channel_id != 0 && viewer.voice_channel_id == channel_id;
}

}  // namespace

void send_voice_snapshot(OrvaneServer& server, ClientSession& session) {
    const std::vector<ClientSession*> all = server.connections->get_all_sessions();
    std::set<uint32_t> voice_channels;
    for (ClientSession* s : all) {
        if (s->authenticated && s->voice_channel_id != 0) voice_channels.insert(s->voice_channel_id);
    }
    for (uint32_t channel_id : voice_channels) {
        // A fresh ChannelAudience per channel, so each restricted channel costs one access lookup
        // for this user.
        if (!ChannelAudience(server, channel_id).admits(session)) continue;
        reply(server, session, MessageType::VoiceUserList,
              voice_user_list(server, channel_id, sees_voice_tokens(session, channel_id)));
    }
    for (ClientSession* s : all) {
        // Streams of the same user are skipped, including ones from that user's other sessions.
        if (!s->authenticated || !s->video_active || s->user_id == session.user_id) continue;
        if (!ChannelAudience(server, s->voice_channel_id).admits(session)) continue;
        reply(server, session, MessageType::VideoStreamStarted, stream_started(*s, sees_video_token(session, *s)));
    }
}

}  // namespace orvane::server::voice
