// The STUN/TURN server on its UDP port: the socket bound on every local
// address, the credential store and the engine thread that answers on it.
// Made and destroyed by P2pRelay on the main thread; destroying it stops the
// engine before the socket closes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "server/net/udp_socket.h"
#include "server/voice/turn_credentials.h"
#include "server/voice/turn_engine.h"

namespace orvane::server {

struct TurnServerConfig {
    int max_allocations = 0;       // 0: STUN only
    std::string external_address;  // empty: none; resolved once at start
    uint16_t port = 0;
    uint16_t relay_port_min = 0;  // both 0: any port
    uint16_t relay_port_max = 0;
    std::string realm;
    bool allow_private = false;  // relay to loopback, private, link-local and own addresses too
    std::function<int64_t()> clock;  // steady ms; empty: steady_ms (tests set their own)
};

class TurnServer {
public:
    // Null when the port cannot be bound on every local address. The engine
    // answers once this returns.
    static std::unique_ptr<TurnServer> create(const TurnServerConfig& config);
    ~TurnServer();
    TurnServer(const TurnServer&) = delete;
    TurnServer& operator=(const TurnServer&) = delete;

    // The port really bound.
    uint16_t port() const { return socket_.local_port(); }
    const TurnServerConfig& config() const { return config_; }
    // Registers a user for `lifetime_ms` with room for `allocation_quota`
    // relayed allocations, issued to `member` (0: none; see TurnCredentials
    // and TurnEngine for a member's bounds); false when the store refuses it.
    bool add_credentials(const std::string& username, const std::string& password, int allocation_quota,
                         int64_t lifetime_ms, uint32_t member = 0);
    TurnCredentials& credentials() { return credentials_; }
    size_t allocations() const { return engine_ ? engine_->allocations() : 0; }

private:
    explicit TurnServer(const TurnServerConfig& config) : config_(config) {}
    int64_t now() const;

    TurnServerConfig config_;
    UdpSocket socket_;
    TurnCredentials credentials_;
    std::unique_ptr<TurnEngine> engine_;  // last: stopped first
};

}  // namespace orvane::server
