// The 15-second session check: silent and never-authenticated sessions,
// stale uploads, expired second-factor challenges and unanswered calls.
#include <cinttypes>
#include <cstdio>
#include <unordered_set>

#include "server/net/connection_manager.h"
#include "server/core/orvane_server.h"
#include "server/media/media_store.h"

namespace orvane::server {

// `now` is wall-clock ms: an upload's idle time counts from its stored
// start, so heartbeats and challenges stay on the wall clock with it.
void OrvaneServer::check_sessions(int64_t now) {
    // A session answering a live challenge may take until the challenge
    // expires, not just the login time-out.
    std::unordered_set<uint32_t> answering;
    for (const auto& [token, pending] : challenges.pending)
        if (now - pending.created_ms <= CHALLENGE_LIFETIME_MS) answering.insert(pending.session_id);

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
    std::erase_if(challenges.pending, [now](const auto& entry) { return now - entry.second.created_ms > CHALLENGE_LIFETIME_MS; });
    last_session_check_ms = now;  // run by the schedule, which then sets it from its steady reading

    std::lock_guard lock(dm_calls.mutex);
    const auto reading = std::chrono::steady_clock::now();
    std::vector<uint32_t> unanswered;
    for (const auto& [id, call] : dm_calls.calls)
        if (call.joined.size() <= 1 && !call.invited.empty() && reading - call.started > CALL_RING_TIMEOUT)
            unanswered.push_back(id);
    for (uint32_t id : unanswered) {
        std::printf("[Server] DM call %u timed out (no answer)\n", id);
        cleanup_dm_call(id);
    }
}

}  // namespace orvane::server
