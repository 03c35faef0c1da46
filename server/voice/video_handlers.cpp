// Video streams: start, stop, watching, key frames and quality reports. A
// stream's datagrams reach only the watchers that subscribed with their
// voice token, so video lands where the watcher's channel audio does.
#include <cstdio>
#include <string>

#include "common/crypto/random.h"
#include "common/protocol/voice_records.h"
#include "server/auth/permissions.h"
#include "server/auth/rights.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"
#include "server/net/client_session.h"
#include "server/voice/video_streams.h"
#include "server/voice/voice_router.h"

namespace orvane::server {
namespace {

// A key-frame request or quality report goes on only about a watched stream,
// within the caller's rate.
ClientSession* relay_target(OrvaneServer& server, const ClientSession& caller, uint32_t streamer_id) {
    // Only a caller that is watching the streamer can reach them.
    if (!caller.watching.contains(streamer_id)) return nullptr;
    // The limit is keyed by the caller's user id and shared with the key frames that watch
    // requests ask for.
    if (!server.rate_limiter->allow(Rate::VideoCtrl, std::to_string(caller.user_id))) return nullptr;
    return voice::streaming_session_of(server, streamer_id);
}

}  // namespace

void OrvaneServer::handle_video_stream_start(ClientSession& session, BinaryReader& reader) {
    // These values are in place before deserialize reads the request.
    VideoStreamStartRequest request{0, 1280, 720, 15, false, 0};
    if (!deserialize(reader, request)) return;
    auto refuse = [&](const char* message) {
        reply(*this, session, MessageType::VideoStreamStartResponse,
              VideoStreamStartResponse{false, SessionToken{}, 0, message, 0});
    };
    // The checks run in this order; each refusal answers with a failed response and changes
    // nothing on the session.
    if (!auth::has_server_right(*this, session.user_id, VOICE_VIDEO))
        return refuse("You need the Voice Video permission to stream");
    if (session.voice_channel_id == 0) return refuse("You must be in a voice channel to stream");
    if (session.video_active) return refuse("Already streaming");
    // A start and its stop each tell every session: starts share the rate of
    // the other voice changes that fan out.
    if (!rate_limiter->allow(Rate::VoiceState, std::to_string(session.user_id)))
        return refuse("Too many video requests. Please wait.");

    // A new token for each stream; it is the key the relay knows the stream's participant by.
    session.video_token = crypto::generate_session_token();
    session.video_active = true;
    session.video_width = request.width;
    session.video_height = request.height;
    session.video_flag = request.video_flag;
    session.video_byte = request.video_byte;
    // The relay is started when the first participant arrives; stop_stream stops it once none are
    // left.
    if (!voice->is_running()) voice->start(running);
    voice->add_participant(session.video_token, session.user_id, session.voice_channel_id, session.ip_u32());
    // The port announced is the relay socket's own when it has one, otherwise the configured
    // udp_port.
    const uint16_t port = voice->has_socket() ? voice->port() : config.udp_port;
    reply(*this, session, MessageType::VideoStreamStartResponse,
          VideoStreamStartResponse{true, session.video_token, port, "", config.max_video_bitrate});
    // Others hear of the stream only after the streamer has received its token.
    voice::announce_stream(*this, session);
    std::printf("[Server] User %s started video streaming in channel %u (%ux%u)\n", session.username.c_str(),
                session.voice_channel_id, static_cast<unsigned>(request.width), static_cast<unsigned>(request.height));
}

void OrvaneServer::handle_video_stream_stop(ClientSession& session, BinaryReader& reader) {
    VideoStreamStop request;
    if (!deserialize(reader, request)) return;
    voice::stop_stream(*this, session);
}

void OrvaneServer::handle_video_watch(ClientSession& session, BinaryReader& reader) {
    VideoWatchRequest request;
    if (!deserialize(reader, request)) return;
    const uint32_t streamer_id = request.streamer_user_id;
    auto refuse = [&](const char* message) {
        reply(*this, session, MessageType::VideoWatchResponse,
              VideoWatchResponse{false, streamer_id, SessionToken{}, 0, 0, message, false, 0});
    };
    ClientSession* streamer = voice::streaming_session_of(*this, streamer_id);
    if (streamer == nullptr) return refuse("User is not streaming");
    // The watcher needs a nonzero voice token, because the subscription is keyed by it.
    if (session.voice_channel_id == 0 || streamer->voice_channel_id != session.voice_channel_id ||
        session.voice_token.is_zero())
        return refuse("Join the streamer's voice channel first");

    // The watcher's voice token is subscribed to the streamer's video token.
    voice->add_video_subscriber(streamer->video_token, session.voice_token);
    // fresh is true only when this call added the streamer to the watching set.
    const bool fresh = session.watching.insert(streamer_id).second;
    reply(*this, session, MessageType::VideoWatchResponse,
          VideoWatchResponse{true, streamer_id, streamer->video_token, streamer->video_width, streamer->video_height,
                             "", streamer->video_flag, streamer->video_byte});
    // A new watcher needs a full picture at once; repeated watches are held
    // to the key-frame rate, and logged only when they start a watch.
    if (rate_limiter->allow(Rate::VideoCtrl, std::to_string(session.user_id)))
        reply(*this, *streamer, MessageType::VideoKeyframeRequest, VideoKeyframeRequest{streamer_id});
    if (fresh)
        std::printf("[Server] User %s started watching %s's stream\n", session.username.c_str(),
                    streamer->username.c_str());
}

void OrvaneServer::handle_video_unwatch(ClientSession& session, BinaryReader& reader) {
    VideoUnwatch request;
    if (!deserialize(reader, request)) return;
    const uint32_t streamer_id = request.streamer_user_id;
    ClientSession* streamer = voice::streaming_session_of(*this, streamer_id);
    // The relay is unsubscribed only while the stream exists and the watcher holds a voice token.
    // The watching set below is cleared in every case.
    if (streamer != nullptr && !session.voice_token.is_zero())
        voice->remove_video_subscriber(streamer->video_token, session.voice_token);
    // Logged only when it ended a watch: unwatching is free to repeat.
    if (session.watching.erase(streamer_id) != 0)
        std::printf("[Server] User %s stopped watching user %u's stream\n", session.username.c_str(), streamer_id);
}

void OrvaneServer::handle_video_keyframe_request(ClientSession& session, BinaryReader& reader) {
    VideoKeyframeRequest request;
    if (!deserialize(reader, request)) return;
    // The request is passed on unchanged to the streaming session that relay_target returns.
    if (ClientSession* streamer = relay_target(*this, session, request.streamer_user_id))
        reply(*this, *streamer, MessageType::VideoKeyframeRequest, request);
}

void OrvaneServer::handle_video_quality_report(ClientSession& session, BinaryReader& reader) {
    VideoQualityReport request;
    if (!deserialize(reader, request)) return;
    // Same path as key-frame requests, and the same shared rate.
    if (ClientSession* streamer = relay_target(*this, session, request.streamer_user_id))
        reply(*this, *streamer, MessageType::VideoQualityReport, request);
}

}  // namespace orvane::server
