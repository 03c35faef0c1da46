// The STUN/TURN server on its UDP port, in its least form: it is created with
// the relay's settings, holds the port and takes credentials into its store;
// the engine that answers STUN and relays TURN is built on top of it. Made
// and destroyed by P2pRelay under its lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "server/net/udp_socket.h"
#include "server/voice/turn_credentials.h"

namespace orvane::server {

struct TurnServerConfig {
    int max_allocations = 0;       // 0: STUN only
    std::string external_address;  // empty: none
    uint16_t port = 0;
    uint16_t relay_port_min = 0;  // both 0: any port
    uint16_t relay_port_max = 0;
    std::string realm;
};

class TurnServer {
public:
    // Null when the port cannot be bound on every local address.
    static std::unique_ptr<TurnServer> create(const TurnServerConfig& config);
    TurnServer(const TurnServer&) = delete;
    TurnServer& operator=(const TurnServer&) = delete;

    // The port really bound.
    uint16_t port() const { return socket_.local_port(); }
    const TurnServerConfig& config() const { return config_; }
    // Registers a user for `lifetime_ms` with room for `allocation_quota`
    // relayed allocations; false when the store refuses it.
    bool add_credentials(const std::string& username, const std::string& password, int allocation_quota,
                         int64_t lifetime_ms);
    TurnCredentials& credentials() { return credentials_; }

private:
    explicit TurnServer(const TurnServerConfig& config) : config_(config) {}

    TurnServerConfig config_;
    UdpSocket socket_;
    TurnCredentials credentials_;
};

}  // namespace orvane::server
