/*
 * Runs the STUN/TURN engine for direct links and hands out TURN credentials. start first stops any
 * running engine, works out the port and builds the TurnServer settings from the server
 * configuration. It records the port, the relay flag and the answering state only once the engine
 * exists. stop clears all of them, so answering_port and relay_answering report 0 and false
 * whenever no engine runs.
 */
#include "server/voice/p2p_relay.h"

#include <cstdio>
#include <vector>

#include "common/crypto/hash.h"
#include "common/crypto/random.h"
#include "server/config/server_config.h"

namespace orvane::server {

std::string random_token(size_t n) {
    std::vector<uint8_t> bytes(n);
    // `n` random bytes, then hex-encoded, so the result has 2n characters.
    crypto::random_bytes(bytes.data(), bytes.size());
    return crypto::bytes_to_hex(bytes.data(), bytes.size());
}

bool P2pRelay::start(const ServerConfig& config) {
    owner_.check();
    stop();
    // A negative p2p_port derives the port from the TCP port: tcp_port 9000 gives 9002, while
    // 65534 wraps to 0 and nothing starts.
    const uint16_t port = config.p2p_port >= 0 ? static_cast<uint16_t>(config.p2p_port)
                                               : static_cast<uint16_t>(config.tcp_port + 2);
    if (!config.p2p_enabled || port == 0) return false;

    TurnServerConfig turn;
    // With relaying off no allocations are allowed, leaving only STUN answers.
    turn.max_allocations = config.p2p_relay ? config.p2p_max_relays : 0;
    turn.external_address = config.p2p_external_address;
    turn.port = port;
    turn.relay_port_min = config.p2p_relay_port_min;
    turn.relay_port_max = config.p2p_relay_port_max;
    turn.realm = "mivra";
    turn.allow_private = config.p2p_relay_allow_private;
    std::unique_ptr<TurnServer> server = TurnServer::create(turn);
    if (!server) {
        std::fprintf(stderr,
                     "[P2P] Could not start STUN/TURN on UDP port %u (in use?): direct links work without it on "
                     "LANs only\n",
                     port);
        return false;
    }
    // The port is taken from the running engine, not from the configuration.
    port_ = server->port();
    relay_ = config.p2p_relay;
    server_ = std::move(server);
    answering_ = true;  // the engine's thread serves the port from here on
    std::printf("[P2P] STUN%s on UDP port %u\n", relay_ ? " and TURN relay" : "", port_);
    return true;
}

void P2pRelay::stop() {
    owner_.check();
    // Destroying the engine comes before clearing the flags it backed.
    server_.reset();
    port_ = 0;
    relay_ = false;
    answering_ = false;
}

uint16_t P2pRelay::port() {
    owner_.check();
    return port_;
}

uint16_t P2pRelay::answering_port() {
    owner_.check();
    return answering_ ? port_ : 0;
}

bool P2pRelay::relay_answering() {
    owner_.check();
    return answering_ && relay_;
}

bool P2pRelay::issue_credentials(uint32_t user_id, std::string& username, std::string& password) {
    owner_.check();
    // Credentials are refused without an engine or with relaying off.
    if (!server_ || !relay_) return false;
    // 8 random bytes give 16 hex digits in the username; 16 bytes give a 32-digit password.
    username = "mivra-" + random_token(8);
    password = random_token(16);
    return server_->add_credentials(username, password, CREDENTIAL_QUOTA, CREDENTIAL_LIFETIME_MS, user_id);
}

}  // namespace orvane::server
