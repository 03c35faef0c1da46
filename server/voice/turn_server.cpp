#include "server/voice/turn_server.h"

#include "common/clock.h"

namespace orvane::server {

std::unique_ptr<TurnServer> TurnServer::create(const TurnServerConfig& config) {
    std::unique_ptr<TurnServer> server(new TurnServer(config));
    if (!server->socket_.bind(config.port)) return nullptr;
    return server;
}

bool TurnServer::add_credentials(const std::string& username, const std::string& password, int allocation_quota,
                                 int64_t lifetime_ms) {
    return credentials_.add(username, password, allocation_quota, lifetime_ms, steady_ms());
}

}  // namespace orvane::server
