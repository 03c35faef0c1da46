// The STUN (and optionally TURN) service that helps members set up direct
// links. Holds the service's UDP port while it runs.
#pragma once

#include <cstdint>
#include <mutex>

#include "server/core/server_fwd.h"
#include "server/net/udp_socket.h"

namespace orvane::server {

class P2pRelay {
public:
    P2pRelay() = default;
    P2pRelay(const P2pRelay&) = delete;
    P2pRelay& operator=(const P2pRelay&) = delete;

    // Starts on `p2p_port` (tcp_port + 2 when it is negative; nothing when it
    // is 0 or peer-to-peer is off). False when not started.
    bool start(const ServerConfig& config);
    void stop();

    uint16_t port();
    bool relay();
    // What clients may be told: the port and the relay only while the service
    // answers on it (0 / false otherwise, including when the port was taken).
    uint16_t answering_port();
    bool relay_answering();

private:
    std::mutex mutex_;
    UdpSocket socket_;
    uint16_t port_ = 0;
    bool relay_ = false;
    bool answering_ = false;  // set once STUN answers are served on the port
};

}  // namespace orvane::server
