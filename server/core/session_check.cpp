// The 15-second session check: silent and never-authenticated sessions,
// stale uploads, expired second-factor challenges and unanswered calls.
#include <cinttypes>
#include <cstdio>
#include <unordered_set>

#include "server/net/connection_manager.h"
#include "server/core/orvane_server.h"
#include "server/media/media_store.h"
#include "server/voice/dm_calls.h"

namespace orvane::server {

// `now` is wall-clock ms: an upload's idle time counts from its stored
// start, so heartbeats and challenges stay on the wall clock with it.
void OrvaneServer::check_sessions(int64_t now) {
    // A session answering a live challenge may take until the challenge
    // expires, not just the login time-out.
    const std::unordered_set<uint32_t> answering = challenges.live_sessions(now, CHALLENGE_LIFETIME_MS);

    std::vector<uint32_t> timed_out;
    for (ClientSession* s : connections->get_all_sessions()) {
        const int64_t silent = now - s->last_heartbeat;
        if (s->authenticated) {
            if (silent <= HEARTBEAT_TIMEOUT_MS) continue;
            std::printf("[Server] Session #%u (%s) timed out (no heartbeat for %llu ms)\n", s->id,
                        s->username.c_str(), static_cast<unsigned long long>(silent));
            handle_disconnect(*s);
            timed_out.push_back(s->id);
        } else if (silent > LOGIN_TIMEOUT_MS && !answering.contains(s->id)) {
            std::printf("[Server] Session #%u timed out (never authenticated)\n", s->id);
            timed_out.push_back(s->id);
        }
    }
    for (uint32_t id : timed_out) connections->remove_session(id);

    media->cancel_stale_uploads(UPLOAD_IDLE_MS, now);
    challenges.drop_expired(now, CHALLENGE_LIFETIME_MS);
    last_session_check_ms = now;  // run by the schedule, which then sets it from its steady reading

    for (uint32_t id : dm_calls.unanswered(std::chrono::steady_clock::now(), CALL_RING_TIMEOUT)) {
        std::printf("[Server] DM call %u timed out (no answer)\n", id);
        voice::end_dm_call(*this, id);
    }
}

}  // namespace orvane::server
