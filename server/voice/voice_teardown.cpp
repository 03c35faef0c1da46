/*
 * Gives back what a departing session holds in voice: its own video stream, its subscriptions to
 * other streams, its direct calls and its seat in a voice channel, and it stops the relay once the
 * relay has no participants. Each function works directly on server.voice, server.dm_calls and the
 * session's own fields, and each leaves the session's voice state cleared.
 */
#include "server/voice/voice_teardown.h"

#include <vector>

#include "common/protocol/dm_records.h"
#include "common/protocol/voice_records.h"
#include "server/net/client_session.h"
#include "server/net/connection_manager.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/social/dm_relay.h"
#include "server/voice/dm_calls.h"
#include "server/voice/voice_keys.h"
#include "server/voice/video_streams.h"
#include "server/voice/voice_router.h"

namespace orvane::server::voice {

void stop_video_of(OrvaneServer& server, ClientSession& s) { stop_stream(server, s); }

void stop_watching_of(OrvaneServer& server, ClientSession& s) {
    // For each watched user, the subscription is removed from the first authenticated session of
    // that user with an active stream. A session without a voice token only has its watching list
    // cleared.
    for (uint32_t streamer : s.watching) {  // ordered set: ascending
        for (ClientSession* other : server.connections->get_all_sessions()) {
            if (!other->authenticated || other->user_id != streamer || !other->video_active) continue;
            if (!s.voice_token.is_zero()) server.voice->remove_video_subscriber(other->video_token, s.voice_token);
            break;
        }
    }
    s.watching.clear();
}

void leave_dm_calls(OrvaneServer& server, ClientSession& s) {
    // Calls to end are only collected here and erased after the loop, because erasing during the
    // range-for would invalidate its iterator.
    std::vector<uint32_t> ended;
    for (auto& [call_id, call] : server.dm_calls) {
        bool left = call.invited.erase(s.user_id) != 0;
        auto joined = call.joined.find(s.user_id);
        if (joined != call.joined.end()) {
            server.voice->remove_participant(joined->second);
            call.joined.erase(joined);
            left = true;
        }
        // A departing invitee counts as a decline: a call left with nobody
        // to ring and at most one member could never be answered.
        if (left && call.joined.size() <= 1 && call.invited.empty()) ended.push_back(call_id);
    }
    for (uint32_t call_id : ended) {
        const DmCall& call = *server.dm_calls.find(call_id);
        // The remaining members are taken off the relay before the end notice goes out, and the
        // departing user is named in that notice.
        for (const auto& [user_id, token] : call.joined) server.voice->remove_participant(token);
        send_dm_call_ended(server, call_id, call.conversation_id, s.user_id);
        server.dm_calls.erase(call_id);
    }
}

void leave_voice_place(OrvaneServer& server, ClientSession& s) {
    if (s.voice_token.is_zero()) return;
    const uint32_t channel_id = s.voice_channel_id;
    server.voice->remove_participant(s.voice_token);
    s.voice_channel_id = 0;
    s.voice_token = SessionToken{};
    // With channel id 0 the session only leaves the relay; no key rotation or member list
    // broadcast follows.
    if (channel_id == 0) return;
    rotate_and_distribute_channel_voice_key(server, channel_id);
    server.broadcast_voice_user_list(channel_id);
}

void stop_idle_relay(OrvaneServer& server) {
    if (server.voice->is_running() && server.voice->participant_count() == 0) server.voice->stop();
}

}  // namespace orvane::server::voice
