/*
 * Counts how many sessions a broadcast reaches and charges the sender's fan-out bytes against a
 * per-user rate bucket.
 */
#include "server/channels/fanout_budget.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/owner_thread.h"
#include "common/packet.h"
#include "server/channels/channel_manager.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
#include "server/net/client_session.h"
#include "server/net/connection_manager.h"

namespace orvane::server::channels {

std::size_t channel_audience(OrvaneServer& server, uint32_t channel_id) {
    // This reads the count kept by session_join and session_leave, so one post costs one map
    // lookup.
    const std::size_t n = server.channels->joined_sessions(channel_id);
#if ORVANE_OWNER_CHECKS_ON
    // The count stands for this walk, which costs a look at every session per
    // post; checking builds make sure it still does.
    std::size_t walked = 0;
    server.connections->for_each_session([&](const ClientSession& s) {
        if (s.authenticated && s.joined_channels.contains(channel_id)) ++walked;
    });
    if (walked != n) {
        std::fprintf(stderr, "[Channels] Channel %u: %zu joined sessions counted, %zu found\n", channel_id, n, walked);
        std::abort();
    }
#endif
    return n;
}

std::size_t session_audience(OrvaneServer& server) { return server.connections->session_count(); }

bool fanout_allows(OrvaneServer& server, uint32_t user_id, std::size_t broadcast_bytes, std::size_t audience) {
    // Each receiving session gets one framed copy. For example, a 1000-byte payload to 50 sessions
    // charges (1000 + FRAME_HEADER_SIZE) × 50. The product is computed in double.
    const double bytes = static_cast<double>(broadcast_bytes + FRAME_HEADER_SIZE) * static_cast<double>(audience);
    // The bucket key is the user id written as decimal text.
    return server.rate_limiter->take(Rate::FanoutBytes, std::to_string(user_id), bytes);
}

}  // namespace orvane::server::channels
