#include "server/voice/p2p_relay.h"

#include <cstdio>

#include "server/config/server_config.h"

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
    // Nothing answers on the port yet, so nothing is announced as running.
    std::printf("[P2P] Holding UDP port %u for STUN%s; it does not answer yet\n", port_,
                relay_ ? " and TURN" : "");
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

uint16_t P2pRelay::answering_port() {
    std::lock_guard lock(mutex_);
    return answering_ ? port_ : 0;
}

bool P2pRelay::relay_answering() {
    std::lock_guard lock(mutex_);
    return answering_ && relay_;
}

}  // namespace orvane::server
