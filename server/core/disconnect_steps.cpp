// The teardown of a departing session: the one place where a session gives
// back what it held in the other subsystems. The steps run in a fixed order;
// each runs under its own guard, so a failing step is logged and the rest
// still run, and nothing escapes to the caller.
#include <cstdio>
#include <exception>

#include "common/clock.h"
#include "common/protocol/channel_records.h"
#include "server/auth/account_store.h"
#include "server/auth/auth_manager.h"
#include "server/channels/channel_manager.h"
#include "server/channels/encrypted_channel_cleanup.h"
#include "server/net/connection_manager.h"
#include "server/db/database.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/media/media_store.h"
#include "server/social/friend_presence.h"
#include "server/social/online_list.h"
#include "server/voice/voice_teardown.h"

namespace orvane::server {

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
         // A failure is logged by the database layer; the teardown goes on.
         [](OrvaneServer& sv, ClientSession& s) { accounts::end_visit(*sv.db, s.user_id, now_ms() / 1000); }},
        {"channel presence", [](OrvaneServer& sv, ClientSession& s) { sv.channels->user_leave_all(s.user_id); }},
        {"encrypted channels", channels::drop_orphaned_encrypted_channels},
        {"own video stream", voice::stop_video_of},
        {"watched streams", voice::stop_watching_of},
        {"direct calls", voice::leave_dm_calls},
        {"voice place", voice::leave_voice_place},
        {"voice relay", [](OrvaneServer& sv, ClientSession&) { voice::stop_idle_relay(sv); }},
        {"login token", [](OrvaneServer& sv, ClientSession& s) { sv.auth->logout(s.token); }},
        {"friends", [](OrvaneServer& sv, ClientSession& s) { social::tell_friends(sv, s.user_id, false); }},
        {"channel members",
         [](OrvaneServer& sv, ClientSession& s) {
             // Left before the notices: no audience counts a session being torn down.
             for (uint32_t channel_id : sv.channels->session_leave_all(s)) {  // ascending
                 to_channel(sv, channel_id, MessageType::ChannelUserLeft,
                            ChannelUserEvent{channel_id, s.user_id, s.username}, s.user_id);
             }
         }},
        {"uploads", [](OrvaneServer& sv, ClientSession& s) { sv.media->cancel_uploads_for_user(s.user_id); }},
        {"held status", [](OrvaneServer& sv, ClientSession& s) { social::store_held_status(sv, s.user_id); }},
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

}  // namespace orvane::server
