/*
 * Drives the real server binary the way a member would. It builds start arguments, connects,
 * registers, logs in and sends heartbeats, and it searches a server's folder and output for text.
 * enter() runs the steps in order: connect, then register_user only while the member's id is 0,
 * then login, which stores the id. frames_until_pong and heartbeat match each pong to its ping by
 * the client time, so answers to earlier pings are never taken for the current one.
 */
#include "tests/support/e2e_member.h"

#include <fstream>
#include <iterator>

#include "common/protocol/message_type.h"
#include "common/protocol/presence_records.h"

namespace orvane::test {

std::vector<std::string> ephemeral_ports() { return {"--port", "0", "--udp-port", "0", "--p2p-port", "0"}; }

std::vector<std::string> loose_limits(const ServerProcess& server) {
    const std::string config = server.dir().file("test_server.ini");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the arguments are returned.
    std::ofstream(config) << "max_conns_per_ip=1000\n"
                             "rl_login=1000,1000\n"
                             "rl_register=1000,1000\n"
                             "rl_message=100000,100000\n";
    std::vector<std::string> args = {"--config", config};
    for (const std::string& a : ephemeral_ports()) args.push_back(a);
    return args;
}

std::vector<std::string> reuse_folder(const ServerProcess& earlier) {
    const TempDir& dir = earlier.dir();
    std::vector<std::string> args = ephemeral_ports();
    // The configuration file is passed only when the earlier run wrote one, and it goes ahead of
    // the port arguments.
    if (std::ifstream(dir.file("test_server.ini"))) args.insert(args.begin(), {"--config", dir.file("test_server.ini")});
    args.insert(args.end(), {"--db", dir.file("orvane.db"), "--tls-cert", dir.file("server.crt"), "--tls-key",
                             dir.file("server.key"), "--media-dir", dir.file("media_storage")});
    return args;
}

std::vector<Frame> frames_until_pong(TestClient& c, int64_t stamp, int timeout_ms) {
    std::vector<Frame> out;
    // If sending fails, the result is empty and no test failure is recorded.
    if (!send_record(c, MessageType::HeartbeatPing, HeartbeatPing{stamp})) return out;
    while (auto frame = c.await_frame(timeout_ms)) {
        if (frame->type == static_cast<uint16_t>(MessageType::HeartbeatPong)) {
            BinaryReader reader = frame->reader();
            HeartbeatPong pong;
            // A pong that cannot be decoded or carries another stamp is kept as an ordinary frame;
            // only the matching pong ends the read.
            if (deserialize(reader, pong) && pong.client_time == stamp) return out;
        }
        out.push_back(std::move(*frame));
    }
    // On timeout, a non-fatal failure is recorded and the frames gathered so far are still
    // returned.
    ADD_FAILURE() << "no pong";
    return out;
}

bool connect(TestClient& c, const ServerProcess& server, const std::string& source) {
    TestClient::Options options;
    options.source_address = source;
    return c.connect(server.tcp_port(), options) && c.read_greeting(15000).has_value();
}

std::optional<AuthRegisterResponse> register_user(TestClient& c, const std::string& name,
                                                  const std::string& credential, int timeout_ms) {
    if (!send_record(c, MessageType::AuthRegisterRequest, AuthRegisterRequest{name, credential, ""}))
        return std::nullopt;
    return await<AuthRegisterResponse>(c, MessageType::AuthRegisterResponse, timeout_ms);
}

bool send_login(TestClient& c, const std::string& name, const std::string& credential,
                const std::string& device_token) {
    return send_record(c, MessageType::AuthLoginRequest, AuthLoginRequest{name, credential, "", device_token});
}

std::optional<AuthLoginResponse> login(TestClient& c, const std::string& name, const std::string& credential) {
    if (!send_login(c, name, credential)) return std::nullopt;
    return await<AuthLoginResponse>(c, MessageType::AuthLoginResponse);
}

bool heartbeat(TestClient& c, int64_t client_time) {
    if (!send_record(c, MessageType::HeartbeatPing, HeartbeatPing{client_time})) return false;
    for (;;) {
        auto pong = await<HeartbeatPong>(c, MessageType::HeartbeatPong);
        if (!pong) return false;
        // Pongs for other client times are passed over. The result is false only when no pong
        // arrives within await's default wait.
        if (pong->client_time == client_time) return true;
    }
}

::testing::AssertionResult enter(E2eMember& m, const ServerProcess& server) {
    // Closes first, so enter() can also reconnect a member that is already in.
    m.client.close();
    if (!connect(m.client, server)) return ::testing::AssertionFailure() << "no greeting for " << m.name;
    // An id of 0 means the member has never logged in. Once login stores the id, later calls skip
    // registration.
    if (m.id == 0) {
        auto reg = register_user(m.client, m.name);
        if (!reg || !reg->success)
            return ::testing::AssertionFailure() << "registration of " << m.name << ": "
                                                 << (reg ? reg->message : server.output());
    }
    auto in = login(m.client, m.name);
    if (!in || !in->success)
        return ::testing::AssertionFailure() << "login of " << m.name << ": " << (in ? in->error : server.output());
    m.id = in->user_id;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult fresh_member_is_served(const ServerProcess& server, const std::string& name) {
    E2eMember m(name);
    if (auto entered = enter(m, server); !entered) return entered;
    if (!heartbeat(m.client, 42)) return ::testing::AssertionFailure() << "no pong for " << name;
    return ::testing::AssertionSuccess();
}

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> places_holding(const ServerProcess& server, const std::string& text) {
    std::vector<std::string> places;
    // The write-ahead log is searched too, because the text may sit there rather than in the main
    // database file.
    for (const char* file : {"orvane.db", "orvane.db-wal"})
        if (file_bytes(server.dir().file(file)).find(text) != std::string::npos) places.push_back(file);
    if (server.output().find(text) != std::string::npos) places.push_back("output");
    return places;
}

}  // namespace orvane::test
