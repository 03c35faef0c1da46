/*
 * Builds the STUN/TURN server: binds its UDP port, assembles the engine's settings from the config
 * and this host's interface addresses, and starts the engine thread, which the destructor stops.
 * Credentials go into the store with timestamps from the configured clock, or from steady_ms when
 * none is set.
 */
#include "server/voice/turn_server.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstdio>

#include "common/clock.h"

namespace orvane::server {

namespace {

// The IPv4 address of a name or dotted quad; nothing when it does not resolve.
std::optional<in_addr> resolve_ipv4(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
    // Only the first address getaddrinfo returns is used.
    const in_addr a = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return a;
}

}  // namespace

std::unique_ptr<TurnServer> TurnServer::create(const TurnServerConfig& config) {
    std::unique_ptr<TurnServer> server(new TurnServer(config));
    // On a bind failure the half-built server is destroyed with no engine, which the destructor's
    // check on engine_ allows.
    if (!server->socket_.bind(config.port)) return nullptr;
    if (!server->socket_.report_local_address())
        std::fprintf(stderr, "[P2P] The local address of requests cannot be read; answers leave from any\n");

    TurnEngineSettings settings;
    settings.max_allocations = config.max_allocations;
    settings.relay_port_min = config.relay_port_min;
    settings.relay_port_max = config.relay_port_max;
    settings.realm = config.realm;
    settings.clock = config.clock;
    settings.allow_private = config.allow_private;
    // The host's own addresses are collected so that the peer filter can refuse relaying to them.
    settings.own_addresses = interface_addresses();
    if (!config.external_address.empty()) {
        settings.external = resolve_ipv4(config.external_address);
        if (!settings.external)
            std::fprintf(stderr,
                         "[P2P] p2p_external_address %s does not resolve to IPv4: relayed addresses name the "
                         "address each request reached\n",
                         config.external_address.c_str());
        else
            settings.own_addresses.push_back(*settings.external);
    }
    server->engine_ = std::make_unique<TurnEngine>(server->socket_, server->credentials_, std::move(settings));
    // The engine is started last, once the socket is bound and the settings are complete.
    server->engine_->start();
    return server;
}

TurnServer::~TurnServer() {
    if (engine_) engine_->stop();
}

// The configured clock, when set, is the one used for credential lifetimes.
int64_t TurnServer::now() const { return config_.clock ? config_.clock() : steady_ms(); }

bool TurnServer::add_credentials(const std::string& username, const std::string& password, int allocation_quota,
                                 int64_t lifetime_ms, uint32_t member) {
    return credentials_.add(username, password, allocation_quota, lifetime_ms, now(), member);
}

}  // namespace orvane::server
