#include "server/voice/voice_login_snapshot.h"

#include <set>
#include <vector>

#include "common/protocol/voice_records.h"
#include "server/net/client_session.h"
#include "server/net/connection_manager.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"

namespace orvane::server::voice {
namespace {

// Voice and video tokens authenticate UDP datagrams and wrap the channel
// voice key, so only a session taking part in the same channel or stream may
// see the real one; everyone else gets the all-zero token.
SessionToken voice_token_for(const ClientSession& viewer, const ClientSession& member) {
    const bool same_channel = viewer.voice_channel_id != 0 && viewer.voice_channel_id == member.voice_channel_id;
    return same_channel ? member.voice_token : SessionToken{};
}

SessionToken video_token_for(const ClientSession& viewer, const ClientSession& streamer) {
    const bool same_channel = viewer.voice_channel_id != 0 && viewer.voice_channel_id == streamer.voice_channel_id;
    const bool watching = viewer.watching.contains(streamer.user_id);
    return (same_channel || watching) ? streamer.video_token : SessionToken{};
}

}  // namespace

void send_voice_snapshot(OrvaneServer& server, ClientSession& session) {
    const std::vector<ClientSession*> all = server.connections->get_all_sessions();
    std::set<uint32_t> voice_channels;
    for (ClientSession* s : all) {
        if (s->authenticated && s->voice_channel_id != 0) voice_channels.insert(s->voice_channel_id);
    }
    for (uint32_t channel_id : voice_channels) {
        VoiceUserList list;
        list.channel_id = channel_id;
        for (ClientSession* s : all) {
            if (!s->authenticated || s->voice_channel_id != channel_id) continue;
            VoiceStateUpdate member;
            member.user_id = s->user_id;
            member.channel_id = channel_id;
            member.username = s->username;
            member.voice_token = voice_token_for(session, *s);
            list.members.push_back(std::move(member));
        }
        reply(server, session, MessageType::VoiceUserList, list);
    }
    for (ClientSession* s : all) {
        if (!s->authenticated || !s->video_active || s->user_id == session.user_id) continue;
        VideoStreamStarted started;
        started.channel_id = s->voice_channel_id;
        started.user_id = s->user_id;
        started.username = s->username;
        started.video_token = video_token_for(session, *s);
        started.width = s->video_width;
        started.height = s->video_height;
        started.video_flag = s->video_flag;
        started.video_byte = 0;
        reply(server, session, MessageType::VideoStreamStarted, started);
    }
}

}  // namespace orvane::server::voice
