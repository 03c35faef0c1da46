#include "server/channels/fanout_budget.h"

#include <string>

#include "common/packet.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
#include "server/net/client_session.h"
#include "server/net/connection_manager.h"

namespace orvane::server::channels {

std::size_t channel_audience(OrvaneServer& server, uint32_t channel_id) {
    std::size_t n = 0;
    server.connections->for_each_session([&](const ClientSession& s) {
        if (s.authenticated && s.joined_channels.contains(channel_id)) ++n;
    });
    return n;
}

std::size_t session_audience(OrvaneServer& server) { return server.connections->session_count(); }

bool fanout_allows(OrvaneServer& server, uint32_t user_id, std::size_t broadcast_bytes, std::size_t audience) {
    const double bytes = static_cast<double>(broadcast_bytes + FRAME_HEADER_SIZE) * static_cast<double>(audience);
    return server.rate_limiter->take(Rate::FanoutBytes, std::to_string(user_id), bytes);
}

}  // namespace orvane::server::channels
