// An in-process ConnectionManager on a free loopback port, driven from the
// test thread, that records what its callbacks see. The greeting is a frame
// of type GREETING whose payload is the new session's id (u32).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/binary_writer.h"
#include "common/packet.h"
#include "server/net/connection_manager.h"
#include "server/net/self_signed_cert.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_client.h"

namespace orvane::test {

inline constexpr uint16_t GREETING = 0x0111;

// One self-signed pair per test program: RSA key generation is slow.
struct SharedTlsFiles {
    TempDir dir;
    std::string cert = dir.file("server.crt");
    std::string key = dir.file("server.key");
    SharedTlsFiles() { EXPECT_TRUE(server::write_self_signed_pair(cert, key)); }
};

inline const SharedTlsFiles& shared_tls_files() {
    static SharedTlsFiles files;
    return files;
}

struct Received {
    uint32_t session_id;
    uint16_t type;
    uint16_t protocol;
    std::vector<uint8_t> payload;
};

class Harness {
public:
    server::ConnectionManager mgr;
    std::vector<Received> received;
    std::vector<uint32_t> disconnected;
    bool keep_payloads = true;
    // Runs after a frame is recorded; may reply or remove sessions.
    std::function<void(server::ClientSession&, const Received&)> on_frame;

    explicit Harness(bool tls) : tls_(tls) {
        EXPECT_TRUE(mgr.start(0));
        if (tls) {
            EXPECT_TRUE(mgr.init_tls(shared_tls_files().cert, shared_tls_files().key));
        }
        mgr.set_on_connect([](server::ClientSession& s) {
            BinaryWriter w;
            w.write_u32(s.id);
            s.send_packet(build_packet(GREETING, w));
        });
    }

    // One main-loop pass with a short wait.
    void pump(int wait_ms = 2) {
        mgr.poll(
            wait_ms,
            [this](server::ClientSession& s, uint16_t type, uint16_t protocol, std::span<const uint8_t> payload) {
                received.push_back({s.id, type, protocol,
                                    keep_payloads ? std::vector<uint8_t>(payload.begin(), payload.end())
                                                  : std::vector<uint8_t>(payload.size())});
                if (on_frame) on_frame(s, received.back());
            },
            [this](server::ClientSession& s) { disconnected.push_back(s.id); });
        mgr.flush_all();
    }

    // Pumps until `done` holds; false after `timeout_ms` (a hang, not a speed check).
    bool pump_until(const std::function<bool()>& done, int timeout_ms = 10000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            pump();
        }
        return true;
    }

    void attach(TestClient& c) {
        c.set_pump([this] { pump(); });
    }

    // Connects, reads the greeting and returns the session id (0 on failure).
    uint32_t connect(TestClient& c) { return connect(c, options()); }
    uint32_t connect(TestClient& c, const TestClient::Options& opts) {
        attach(c);
        if (!c.connect(mgr.port(), opts)) return 0;
        auto hello = c.read_greeting();
        if (!hello || hello->type != GREETING) return 0;
        return hello->reader().read_u32();
    }

    // Client options matching this listener (TLS or plain).
    TestClient::Options options() const {
        TestClient::Options o;
        o.tls = tls_;
        return o;
    }

    // Marks the session logged in the way a login does, lifting its visitor limits.
    void log_in(uint32_t id) {
        server::ClientSession* s = mgr.get_session(id);
        ASSERT_NE(s, nullptr);
        s->authenticated = true;
        s->user_id = id;
        s->token.bytes.fill(static_cast<uint8_t>(id));
        mgr.register_token(s->token, id);
    }

    // Connects and logs the new session in; null on failure.
    server::ClientSession* connect_member(TestClient& c) {
        const uint32_t id = connect(c);
        if (id == 0) return nullptr;
        log_in(id);
        return mgr.get_session(id);
    }

    bool was_disconnected(uint32_t id) const {
        return std::find(disconnected.begin(), disconnected.end(), id) != disconnected.end();
    }

private:
    bool tls_;
};

}  // namespace orvane::test
