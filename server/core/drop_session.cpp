/*
 * Logs the reason unless it is empty, runs the disconnect teardown, then removes the session from
 * the connection manager.
 */
#include "server/core/drop_session.h"

#include <cstdio>

#include "server/net/client_session.h"
#include "server/net/connection_manager.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void drop_session(OrvaneServer& server, ClientSession& session, std::string_view why) {
    // An empty reason only skips the log line; the teardown and removal still happen.
    if (!why.empty())
        std::fprintf(stderr, "[Server] Session #%u: %.*s; disconnecting\n", session.id, static_cast<int>(why.size()),
                     why.data());
    server.handle_disconnect(session);
    server.connections->remove_session(session.id);
}

}  // namespace orvane::server
