// A whole server in one process for the fuzz programs: plain TCP on
// ephemeral ports in a temporary folder, an administrator account, and
// sessions on socket pairs whose far ends the program writes to and drains.
// Made once per process and never destroyed (libFuzzer exits without
// unwinding).
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "common/packet.h"
#include "server/auth/auth_manager.h"
#include "server/auth/role_manager.h"
#include "server/net/connection_manager.h"
#include "server/core/orvane_server.h"
#include "server/net/tcp_connection.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_config.h"

namespace orvane::fuzz {

using server::ClientSession;

struct Live {
    test::TempDir dir;
    std::unique_ptr<server::OrvaneServer> server;
    uint32_t member_id = 0;
    uint32_t visitor_session = 0;
    uint32_t member_session = 0;
    std::map<uint32_t, int> far_ends;  // session id -> the far end of its socket pair

    Live() {
        server = std::make_unique<server::OrvaneServer>(test::server_test_config(dir));
        if (!server->init()) std::abort();
        const server::AuthManager::RegisterResult r = server->auth->register_user("fuzzer", "credential-of-fuzzer");
        if (!r.success) std::abort();
        member_id = r.user_id;
        server->roles->assign_default_roles(member_id);  // the first account: an administrator
    }
    ~Live() {
        for (const auto& [id, fd] : far_ends) close(fd);
    }

    ClientSession& fresh_session() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_addr.s_addr = htonl(0x7F000001);
        ClientSession& s =
            server->connections->adopt_connection(std::make_unique<server::TcpConnection>(fds[0]), peer);
        far_ends[s.id] = fds[1];
        return s;
    }

    ClientSession& visitor() {
        if (ClientSession* s = server->connections->get_session(visitor_session)) return *s;
        ClientSession& s = fresh_session();
        visitor_session = s.id;
        return s;
    }

    ClientSession& member() {
        if (ClientSession* s = server->connections->get_session(member_session)) return *s;
        ClientSession& s = fresh_session();
        s.version_checked = true;
        s.client_version = static_cast<uint8_t>(PROTOCOL_VERSION);
        s.authenticated = true;
        s.user_id = member_id;
        s.username = "fuzzer";
        s.token.bytes.fill(static_cast<uint8_t>(s.id));
        server->connections->register_token(s.token, s.id);
        member_session = s.id;
        return s;
    }

    // What the main loop does after the frames of a pass.
    void finish_pass() {
        server->work_pool->drain();
        server->connections->flush_all();
        server->connections->reap_closed();
        char buf[65536];
        for (auto it = far_ends.begin(); it != far_ends.end();) {
            while (read(it->second, buf, sizeof buf) > 0) {
            }
            if (server->connections->get_session(it->first) != nullptr) {
                ++it;
                continue;
            }
            close(it->second);
            it = far_ends.erase(it);
        }
    }
};

inline Live& live() {
    static Live* l = new Live();
    return *l;
}

}  // namespace orvane::fuzz
