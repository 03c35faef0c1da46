// The teardown of a departing session: the one place where a session gives
// back what it held in the other subsystems. The steps run in a fixed order;
// each runs under its own guard, so a failing step is logged and the rest
// still run, and nothing escapes to the caller.
#include <cstdio>
#include <exception>
#include <vector>

#include "common/clock.h"
#include "common/protocol/channel_records.h"
#include "common/protocol/dm_records.h"
#include "common/protocol/presence_records.h"
#include "common/protocol/voice_records.h"
#include "server/auth/auth_manager.h"
#include "server/channels/channel_manager.h"
#include "server/core/connection_manager.h"
#include "server/core/database.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/media/media_store.h"
#include "server/social/dm_relay.h"
#include "server/social/friend_manager.h"
#include "server/voice/voice_router.h"

namespace orvane::server {

namespace {

// Another logged-in, open session of `user_id` than `self`.
bool has_other_session(ConnectionManager& connections, uint32_t user_id, const ClientSession& self) {
    for (ClientSession* s : connections.get_all_sessions()) {
        if (s != &self && s->authenticated && s->user_id == user_id) return true;
    }
    return false;
}

}  // namespace

void OrvaneServer::handle_disconnect(ClientSession& session) {
    ClientSession& s = session;
    struct Step {
        const char* name;
        void (*run)(OrvaneServer& server, ClientSession& s);
    };
    // Steps before "authenticated" run for every session; the rest only for
    // a session that logged in.
    static constexpr Step kAlways[] = {
        {"slash commands", [](OrvaneServer& sv, ClientSession& s) { sv.drop_slash_commands_for(s); }},
        {"rendezvous", [](OrvaneServer& sv, ClientSession& s) { sv.rendezvous_session_gone(s.id); }},
        {"disconnect line",
         [](OrvaneServer&, ClientSession& s) {
             std::printf("[Server] Session #%u disconnected", s.id);
             if (s.authenticated) std::printf(" (user: %s)", s.username.c_str());
             std::printf("\n");
             if (s.unauthenticated_dropped > 1 || s.unknown_type_dropped > 1)
                 std::fprintf(stderr,
                              "[Server] Session #%u sent %u unauthenticated and %u unknown-type messages in all\n",
                              s.id, s.unauthenticated_dropped, s.unknown_type_dropped);
         }},
    };
    static constexpr Step kLoggedIn[] = {
        {"logout row",
         [](OrvaneServer& sv, ClientSession& s) { sv.log_connection(s.user_id, s.username, s.ip(), "logout"); }},
        {"last seen",
         [](OrvaneServer& sv, ClientSession& s) {
             auto stmt = sv.db->prepare("UPDATE users SET last_seen_at = ? WHERE id = ?");
             if (!stmt.valid()) return;
             stmt.bind_int64(1, now_ms() / 1000);
             stmt.bind_int64(2, s.user_id);
             stmt.execute();
         }},
        {"channel presence", [](OrvaneServer& sv, ClientSession& s) { sv.channels->user_leave_all(s.user_id); }},
        {"encrypted channels", [](OrvaneServer& sv, ClientSession& s) { sv.drop_orphaned_encrypted_channels(s); }},
        {"own video stream", [](OrvaneServer& sv, ClientSession& s) { sv.stop_video_of(s); }},
        {"watched streams", [](OrvaneServer& sv, ClientSession& s) { sv.stop_watching_of(s); }},
        {"direct calls", [](OrvaneServer& sv, ClientSession& s) { sv.leave_dm_calls(s); }},
        {"voice place", [](OrvaneServer& sv, ClientSession& s) { sv.leave_voice_place(s); }},
        {"voice relay",
         [](OrvaneServer& sv, ClientSession&) {
             if (sv.voice->running && sv.voice->participant_count() == 0) sv.voice->stop();
         }},
        {"login token", [](OrvaneServer& sv, ClientSession& s) { sv.auth->logout(s.token); }},
        {"friends",
         [](OrvaneServer& sv, ClientSession& s) {
             for (const FriendInfo& f : sv.friends->get_friend_list(s.user_id)) {
                 if (!is_friend(f)) continue;
                 to_user(sv, f.user_id, MessageType::FriendStatusUpdate, FriendStatusUpdate{s.user_id, false});
             }
         }},
        {"channel members",
         [](OrvaneServer& sv, ClientSession& s) {
             for (uint32_t channel_id : s.joined_channels) {  // ordered set: ascending
                 to_channel(sv, channel_id, MessageType::ChannelUserLeft,
                            ChannelUserEvent{channel_id, s.user_id, s.username}, s.user_id);
             }
         }},
        {"uploads", [](OrvaneServer& sv, ClientSession& s) { sv.media->cancel_uploads_for_user(s.user_id); }},
        {"online list", [](OrvaneServer& sv, ClientSession& s) { sv.broadcast_online_users(&s); }},
    };

    auto run = [&](const Step& step) {
        try {
            step.run(*this, s);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[Server] Session #%u: disconnect step '%s' failed: %s\n", s.id, step.name, e.what());
        } catch (...) {
            std::fprintf(stderr, "[Server] Session #%u: disconnect step '%s' failed\n", s.id, step.name);
        }
    };
    for (const Step& step : kAlways) run(step);
    if (!s.authenticated) return;
    for (const Step& step : kLoggedIn) run(step);
}

void OrvaneServer::drop_orphaned_encrypted_channels(ClientSession& s) {
    bool deleted_any = false;
    for (uint32_t channel_id : channels->get_encrypted_channel_ids()) {
        bool member_online = false;
        for (uint32_t member : channels->get_channel_member_ids(channel_id)) {
            if (has_other_session(*connections, member, s)) {
                member_online = true;
                break;
            }
        }
        if (member_online) continue;
        std::printf("[Server] Auto-deleting encrypted channel %u (no members online)\n", channel_id);
        if (channels->delete_channel(channel_id)) deleted_any = true;
    }
    if (!deleted_any) return;
    for (ClientSession* other : connections->get_all_sessions()) {
        if (other != &s && other->authenticated) handle_channel_list(*other);
    }
}

void OrvaneServer::stop_video_of(ClientSession& s) {
    if (!s.video_active) return;
    voice->remove_participant(s.video_token);
    voice->remove_all_video_subscribers(s.video_token);
    for (ClientSession* other : connections->get_all_sessions()) {
        if (other->authenticated && other->user_id != s.user_id) other->watching.erase(s.user_id);
    }
    to_sessions(*this, MessageType::VideoStreamStopped, VideoStreamStopped{s.voice_channel_id, s.user_id},
                [&s](const ClientSession& other) { return other.user_id != s.user_id; });
    s.video_active = false;
    s.video_token = SessionToken{};
}

void OrvaneServer::stop_watching_of(ClientSession& s) {
    for (uint32_t streamer : s.watching) {  // ordered set: ascending
        for (ClientSession* other : connections->get_all_sessions()) {
            if (!other->authenticated || other->user_id != streamer || !other->video_active) continue;
            if (!s.voice_token.is_zero()) voice->remove_video_subscriber(other->video_token, s.voice_token);
            break;
        }
    }
    s.watching.clear();
}

void OrvaneServer::leave_dm_calls(ClientSession& s) {
    std::lock_guard lock(dm_call_mutex);
    std::vector<uint32_t> ended;
    for (auto& [call_id, call] : dm_calls) {
        auto joined = call.joined.find(s.user_id);
        if (joined != call.joined.end()) {
            voice->remove_participant(joined->second);
            call.joined.erase(joined);
            if (call.joined.size() <= 1 && call.invited.empty()) ended.push_back(call_id);
        }
        call.invited.erase(s.user_id);
    }
    for (uint32_t call_id : ended) {
        DmCall& call = dm_calls[call_id];
        for (const auto& [user_id, token] : call.joined) voice->remove_participant(token);
        const BinaryWriter w = payload_of(DmCallState{call_id, call.conversation_id, 0, {}, {}});
        // Queued under dm_call_mutex: each receiver's send mutex nests inside it.
        for (uint32_t participant : dm_relay->get_participants(call.conversation_id)) {
            if (participant != s.user_id) send_to_user(participant, MessageType::DmCallState, w);
        }
        dm_calls.erase(call_id);
    }
}

void OrvaneServer::leave_voice_place(ClientSession& s) {
    if (s.voice_token.is_zero()) return;
    const uint32_t channel_id = s.voice_channel_id;
    voice->remove_participant(s.voice_token);
    s.voice_channel_id = 0;
    s.voice_token = SessionToken{};
    if (channel_id == 0) return;
    rotate_and_distribute_channel_voice_key(channel_id);
    broadcast_voice_user_list(channel_id);
}

}  // namespace orvane::server
