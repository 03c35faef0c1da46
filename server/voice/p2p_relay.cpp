#include "server/voice/p2p_relay.h"

#include <cstdio>

#include "server/core/server_config.h"

namespace orvane::server {

bool P2pRelay::start(const ServerConfig& config) {
    stop();
    const uint16_t port = config.p2p_port >= 0 ? static_cast<uint16_t>(config.p2p_port)
                                               : static_cast<uint16_t>(config.tcp_port + 2);
    if (!config.p2p_enabled || port == 0) return false;

    // Holding the port keeps it ours; the STUN answers come with the
    // peer-to-peer service itself.
    std::lock_guard lock(mutex_);
    if (!socket_.bind(port)) {
        std::fprintf(stderr,
                     "[P2P] Could not start STUN/TURN on UDP port %u (in use?): direct links work without it on "
                     "LANs only\n",
                     port);
        return false;
    }
    port_ = socket_.local_port();
    relay_ = config.p2p_relay;
    std::printf("[P2P] STUN%s on UDP port %u\n", relay_ ? " and TURN relay" : "", port_);
    return true;
}

void P2pRelay::stop() {
    std::lock_guard lock(mutex_);
    socket_.close();
    port_ = 0;
    relay_ = false;
}

uint16_t P2pRelay::port() {
    std::lock_guard lock(mutex_);
    return port_;
}

bool P2pRelay::relay() {
    std::lock_guard lock(mutex_);
    return relay_;
}

}  // namespace orvane::server
