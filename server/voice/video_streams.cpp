/*
 * Finds a user's active stream, decides which sessions may hold its video token, and sends the
 * start and stop announcements. announce_stream sends two versions of VideoStreamStarted, with the
 * real token and with a zero token, each to its own set of sessions. stop_stream undoes what a
 * stream start sets: the relay participant and its subscribers, the session's video fields and
 * every session's watch of the user, then it tells the audience.
 */
#include "server/voice/video_streams.h"

#include <cstdio>

#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/net/client_session.h"
#include "server/net/connection_manager.h"
#include "server/voice/voice_lists.h"
#include "server/voice/voice_router.h"

namespace orvane::server::voice {

ClientSession* streaming_session_of(OrvaneServer& server, uint32_t user_id) {
    ClientSession* found = nullptr;
    server.connections->for_each_session([&](ClientSession& s) {
        // The null check keeps the first match, so later sessions of the same user never replace
        // it.
        if (found == nullptr && s.authenticated && s.user_id == user_id && s.video_active) found = &s;
    });
    return found;
}

bool sees_video_token(const ClientSession& viewer, const ClientSession& streamer) {
    // Channel 0 means not in voice, so two sessions outside voice do not share a channel.
    const bool same_channel = viewer.voice_channel_id != 0 && viewer.voice_channel_id == streamer.voice_channel_id;
    return same_channel || viewer.watching.contains(streamer.user_id);
}

VideoStreamStarted stream_started(const ClientSession& streamer, bool real_token) {
    return VideoStreamStarted{streamer.voice_channel_id,
                              streamer.user_id,
                              streamer.username,
                              real_token ? streamer.video_token : SessionToken{},
                              streamer.video_width,
                              streamer.video_height,
                              streamer.video_flag,
                              streamer.video_byte};
}

void announce_stream(OrvaneServer& server, const ClientSession& streamer) {
    ChannelAudience audience(server, streamer.voice_channel_id);
    // receives(real) builds a filter for one version of the frame: it leaves out the streamer's
    // own user, and keeps sessions whose right to the token matches `real`. A token holder always
    // gets the real frame. Any other session gets the zero-token frame only if the channel
    // audience admits it; for example, a user in another channel who is not watching and cannot
    // see this one gets nothing.
    auto receives = [&](bool real) {
        return [&, real](const ClientSession& s) {
            if (s.user_id == streamer.user_id || sees_video_token(s, streamer) != real) return false;
            return real || audience.admits(s);
        };
    };
    to_sessions(server, MessageType::VideoStreamStarted, stream_started(streamer, true), receives(true));
    to_sessions(server, MessageType::VideoStreamStarted, stream_started(streamer, false), receives(false));
}

void stop_stream(OrvaneServer& server, ClientSession& streamer) {
    // A session with no stream returns here, so a repeated stop sends nothing.
    if (!streamer.video_active) return;
    server.voice->remove_participant(streamer.video_token);
    server.voice->remove_all_video_subscribers(streamer.video_token);
    // The relay is stopped once no participants remain.
    if (server.voice->is_running() && server.voice->participant_count() == 0) server.voice->stop();
    streamer.video_active = false;
    streamer.video_token = SessionToken{};
    streamer.video_width = 0;
    streamer.video_height = 0;
    // Each logged-in session stops watching the user, so later key-frame requests and quality
    // reports about the user are refused.
    server.connections->for_each_session([&](ClientSession& s) {
        if (s.authenticated) s.watching.erase(streamer.user_id);
    });
    ChannelAudience audience(server, streamer.voice_channel_id);
    // The streamer's own sessions get the stop even when the audience would not admit them.
    to_sessions(server, MessageType::VideoStreamStopped, VideoStreamStopped{streamer.voice_channel_id, streamer.user_id},
                [&](const ClientSession& s) { return s.user_id == streamer.user_id || audience.admits(s); });
    std::printf("[Server] User %s stopped video streaming\n", streamer.username.c_str());
}

}  // namespace orvane::server::voice
