// An in-process server with real loopback clients, driven from the test's
// thread: every wait of a client runs one pass of the server. Members are
// logged in directly (their session marked and registered), since login
// itself is not what these tests are about.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/crypto/random.h"
#include "common/protocol/presence_records.h"
#include "server/core/connection_manager.h"
#include "server/core/database.h"
#include "server/core/orvane_server.h"
#include "tests/server/core/db_test_util.h"
#include "tests/server/core/server_test_util.h"
#include "tests/support/test_client.h"

namespace orvane::server::test {

using ::orvane::test::Frame;
using ::orvane::test::TestClient;

class LiveServer : public ::testing::Test {
protected:
    struct Peer {
        std::unique_ptr<TestClient> client = std::make_unique<TestClient>();
        ClientSession* session = nullptr;
    };

    void SetUp() override {
        ASSERT_TRUE(server.init());
        server.running = true;
    }

    // A connected client that has read its greeting; `source` picks the local address.
    Peer connect(const std::string& source = "") {
        Peer p;
        p.client->set_pump([this] { server.run_pass(); });
        TestClient::Options o;
        o.tls = false;
        o.source_address = source;
        if (!p.client->connect(server.connections->port(), o) || !p.client->read_greeting()) return p;
        p.session = server.connections->get_all_sessions().back();
        return p;
    }

    // Inserts the account (once) and returns its id.
    uint32_t account(const std::string& name, bool pending = false) {
        auto st = server.db->prepare(
            "INSERT OR IGNORE INTO users (username, password_hash, created_at, pending_approval) VALUES (?, 'x', ?, ?)");
        st.bind_text(1, name);
        st.bind_int64(2, 1000 + static_cast<int64_t>(name.size()));
        st.bind_int(3, pending ? 1 : 0);
        EXPECT_TRUE(st.execute());
        return static_cast<uint32_t>(scalar(*server.db, "SELECT id FROM users WHERE username = '" + name + "'"));
    }

    // A connected session logged in as `name`.
    Peer member(const std::string& name, bool pending = false) {
        Peer p = connect();
        if (!p.session) return p;
        log_in(*p.session, name, pending);
        return p;
    }

    void log_in(ClientSession& s, const std::string& name, bool pending = false) {
        s.user_id = account(name, pending);
        s.username = name;
        s.authenticated = true;
        s.pending_approval = pending;
        s.token = crypto::generate_session_token();
        server.connections->register_token(s.token, s.id);
    }

    // Sends a heartbeat and returns every frame that arrives before its
    // answer: the frames the earlier requests produced, in order.
    std::vector<Frame> frames_before_pong(TestClient& c) {
        static int64_t marker = 7000;
        BinaryWriter w;
        serialize(w, HeartbeatPing{++marker});
        EXPECT_TRUE(c.send_frame(static_cast<uint16_t>(MessageType::HeartbeatPing), w));
        std::vector<Frame> before;
        while (auto f = c.await_frame(5000)) {
            if (f->type == static_cast<uint16_t>(MessageType::HeartbeatPong)) {
                HeartbeatPong pong;
                BinaryReader r = f->reader();
                if (deserialize(r, pong) && pong.client_time == marker) return before;
            }
            before.push_back(*f);
        }
        ADD_FAILURE() << "no heartbeat answer";
        return before;
    }

    static std::vector<uint16_t> types_of(const std::vector<Frame>& frames) {
        std::vector<uint16_t> out;
        for (const Frame& f : frames) out.push_back(f.type);
        return out;
    }

    TempDir dir;
    OrvaneServer server{server_test_config(dir)};
};

inline bool send_empty(TestClient& c, MessageType type, uint16_t protocol = PROTOCOL_VERSION) {
    return c.send_frame(static_cast<uint16_t>(type), BinaryWriter{}, protocol);
}

}  // namespace orvane::server::test
