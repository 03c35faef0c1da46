// Helpers for end-to-end tests that drive the real binary with many clients:
// a configuration whose per-address limits do not get in the way, and the
// register / login / heartbeat exchanges of a well-behaved client.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/protocol/auth_records.h"
#include "common/protocol/message_type.h"
#include "common/protocol/presence_records.h"
#include "tests/support/client_records.h"
#include "tests/support/server_process.h"
#include "tests/support/test_client.h"

namespace orvane::test::live {

using ::orvane::test::await;
using ::orvane::test::encode;

// Every test here opens many connections from 127.0.0.1 and registers and
// logs in far faster than a person would.
inline std::vector<std::string> start_args(const ServerProcess& server) {
    const std::string dir = server.dir().path().string();
    const std::string config = dir + "/test_server.ini";
    std::ofstream(config) << "max_conns_per_ip=1000\n"
                             "rl_login=1000,1000\n"
                             "rl_register=1000,1000\n";
    return {"--config", config, "--port", "0", "--udp-port", "0", "--p2p-port", "0"};
}

inline bool connect(TestClient& c, const ServerProcess& server) {
    return c.connect(server.tcp_port()) && c.read_greeting(15000).has_value();
}

inline std::optional<AuthRegisterResponse> register_user(TestClient& c, const std::string& name,
                                                         int timeout_ms = 15000) {
    if (!c.send_frame(static_cast<uint16_t>(MessageType::AuthRegisterRequest),
                      encode(AuthRegisterRequest{name, "credential-of-" + name, ""})))
        return std::nullopt;
    return await<AuthRegisterResponse>(c, MessageType::AuthRegisterResponse, timeout_ms);
}

inline std::optional<AuthLoginResponse> login(TestClient& c, const std::string& name) {
    if (!c.send_frame(static_cast<uint16_t>(MessageType::AuthLoginRequest),
                      encode(AuthLoginRequest{name, "credential-of-" + name, "", ""})))
        return std::nullopt;
    return await<AuthLoginResponse>(c, MessageType::AuthLoginResponse);
}

// A pong that echoes this ping's own client time.
inline bool heartbeat(TestClient& c, int64_t client_time) {
    if (!c.send_frame(static_cast<uint16_t>(MessageType::HeartbeatPing), encode(HeartbeatPing{client_time})))
        return false;
    for (;;) {
        auto pong = await<HeartbeatPong>(c, MessageType::HeartbeatPong);
        if (!pong) return false;
        if (pong->client_time == client_time) return true;
    }
}

// Greeting, registration, login and a heartbeat on a fresh connection.
inline ::testing::AssertionResult fresh_member_is_served(const ServerProcess& server, const std::string& name) {
    TestClient c;
    if (!connect(c, server)) return ::testing::AssertionFailure() << "no greeting for " << name;
    auto reg = register_user(c, name);
    if (!reg || !reg->success)
        return ::testing::AssertionFailure() << "registration of " << name << ": " << (reg ? reg->message : "none");
    auto in = login(c, name);
    if (!in || !in->success) return ::testing::AssertionFailure() << "login of " << name << ": " << (in ? in->error : "none");
    if (!heartbeat(c, 42)) return ::testing::AssertionFailure() << "no pong for " << name;
    return ::testing::AssertionSuccess();
}

}  // namespace orvane::test::live
