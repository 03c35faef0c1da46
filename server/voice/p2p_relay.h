// The STUN (and optionally TURN) service that helps members set up direct
// links: it runs a TurnServer on its own UDP port and issues short-lived TURN
// credentials. Main thread only; checked in checking builds. The engine's
// thread meets none of this: it reads only the server's credential store,
// which keeps its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/owner_thread.h"
#include "server/core/server_fwd.h"
#include "server/voice/turn_server.h"

namespace orvane::server {

// `n` random bytes as 2n lowercase hexadecimal digits.
std::string random_token(size_t n);

class P2pRelay {
public:
    static constexpr int CREDENTIAL_QUOTA = 2;                  // allocations per issued user
    static constexpr int64_t CREDENTIAL_LIFETIME_MS = 21600000;  // 6 hours
    static constexpr uint32_t CREDENTIAL_TTL_SEC = 21600;       // as clients are told

    P2pRelay() = default;
    ~P2pRelay() { stop(); }
    P2pRelay(const P2pRelay&) = delete;
    P2pRelay& operator=(const P2pRelay&) = delete;

    // Starts on `p2p_port` (tcp_port + 2 when it is negative; nothing when it
    // is 0 or peer-to-peer is off). False when not started.
    bool start(const ServerConfig& config);
    void stop();

    uint16_t port();
    // What clients may be told: the port and the relay only while the service
    // answers on it (0 / false otherwise, including when the port was taken).
    uint16_t answering_port();
    bool relay_answering();

    // Fresh credentials ("mivra-" + 16 hex digits, 32 hex digits) for
    // `user_id`, registered with the running server for
    // CREDENTIAL_LIFETIME_MS; they replace his oldest when he holds two.
    // False when no server runs, relaying is off or the server's store is full.
    bool issue_credentials(uint32_t user_id, std::string& username, std::string& password);

private:
    OwnerThread owner_{"direct-link relay"};
    std::unique_ptr<TurnServer> server_;
    uint16_t port_ = 0;
    bool relay_ = false;
    bool answering_ = false;  // set once STUN answers are served on the port
};

}  // namespace orvane::server
