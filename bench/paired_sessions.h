// Logged-in sessions over socket pairs, for benchmarks that fan out to many
// members without TLS or the network: the server end is adopted by the
// connection manager, the far end kept here so that what was flushed can be
// read away between timed batches.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server/net/client_session.h"
#include "server/net/connection_manager.h"
#include "server/net/tcp_connection.h"

namespace orvane::bench {

class PairedSessions {
public:
    PairedSessions() = default;
    PairedSessions(const PairedSessions&) = delete;
    PairedSessions& operator=(const PairedSessions&) = delete;
    ~PairedSessions() {
        for (int fd : peers_) close(fd);
    }

    // A session marked logged in as `user_id`, as a login would leave it.
    server::ClientSession& add(server::ConnectionManager& connections, uint32_t user_id, std::string username) {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
        peers_.push_back(fds[1]);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        server::ClientSession& s =
            connections.adopt_connection(std::make_unique<server::TcpConnection>(fds[0]), from);
        s.authenticated = true;
        s.version_checked = true;
        s.user_id = user_id;
        s.username = std::move(username);
        s.token.bytes[0] = 1;  // any token: the login index lists the session under its user
        std::memcpy(s.token.bytes.data() + 1, &s.id, sizeof s.id);
        connections.register_token(s.token, s.id);
        return s;
    }

    // Flushes every session and reads the far ends empty.
    void drain(server::ConnectionManager& connections) {
        connections.flush_all();
        char buf[65536];
        for (int fd : peers_)
            while (read(fd, buf, sizeof buf) > 0) {
            }
    }

    const std::vector<int>& peers() const { return peers_; }

private:
    std::vector<int> peers_;
};

}  // namespace orvane::bench
