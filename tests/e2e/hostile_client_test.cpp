// The real binary against clients that break the rules: stalled handshakes,
// trickled and oversized frames, undecodable payloads, floods, and a client
// that never reads. After each, a newcomer is still served in full and a
// member who was online before the attack still gets answers.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/e2e_member.h"
#include "tests/support/e2e_server.h"
#include "tests/support/wire_bytes.h"

namespace orvane::test {
namespace {

// A plain TCP connection that speaks no TLS at all.
class RawSocket {
public:
    explicit RawSocket(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return connected_; }
    bool send(const std::vector<uint8_t>& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

std::vector<uint8_t> frame_bytes(uint16_t type, const std::vector<uint8_t>& payload) {
    return Bytes().u32(static_cast<uint32_t>(payload.size())).u16(type).u16(PROTOCOL_VERSION).raw(payload).take();
}

class HostileClientE2E : public E2eServer {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(E2eServer::SetUp());
        ASSERT_TRUE(connect(bystander, server));
        auto reg = register_user(bystander, "bystander");
        ASSERT_TRUE(reg && reg->success) << server.output();
        auto in = login(bystander, "bystander");
        ASSERT_TRUE(in && in->success) << server.output();
        ASSERT_TRUE(heartbeat(bystander, 1));
    }

    // What every test ends with: the attack left the server whole.
    void expect_server_unharmed(const std::string& newcomer) {
        EXPECT_TRUE(heartbeat(bystander, 2)) << server.output();
        EXPECT_TRUE(fresh_member_is_served(server, newcomer)) << server.output();
        EXPECT_TRUE(heartbeat(bystander, 3)) << server.output();
    }

    void TearDown() override {
        // A clean stop also shows the attack left nothing that blocks shutdown.
        EXPECT_EQ(server.stop(), 0) << server.output();
    }

    TestClient bystander;
};

TEST_F(HostileClientE2E, StalledHandshakesDoNotBlockOthers) {
    RawSocket silent(server.tcp_port());
    ASSERT_TRUE(silent.connected());
    // A TLS record header announcing a 512-byte ClientHello, then only its start.
    RawSocket partial(server.tcp_port());
    ASSERT_TRUE(partial.connected());
    ASSERT_TRUE(partial.send(hex("16 03 01 02 00  01 00 01 fc 03 03  00 11 22 33")));
    // Not TLS at all.
    RawSocket plaintext(server.tcp_port());
    ASSERT_TRUE(plaintext.connected());
    ASSERT_TRUE(plaintext.send(frame_bytes(static_cast<uint16_t>(MessageType::HeartbeatPing), Bytes().i64(5))));

    // All three stay open while others are served.
    expect_server_unharmed("after-stalled-handshakes");
}

TEST_F(HostileClientE2E, FrameTrickledOneByteAtATimeIsServed) {
    TestClient c;
    ASSERT_TRUE(connect(c, server));
    const auto bytes = frame_bytes(static_cast<uint16_t>(MessageType::AuthRegisterRequest),
                                   to_bytes(AuthRegisterRequest{"trickle", "credential-of-trickle", ""}));
    for (uint8_t b : bytes) ASSERT_TRUE(c.send_raw(&b, 1));
    auto reg = await<AuthRegisterResponse>(c, MessageType::AuthRegisterResponse);
    ASSERT_TRUE(reg) << server.output();
    EXPECT_TRUE(reg->success) << reg->message;
    expect_server_unharmed("after-trickle");
}

TEST_F(HostileClientE2E, ThousandsOfEmptyFramesBeforeLogin) {
    TestClient c;
    ASSERT_TRUE(connect(c, server));
    std::vector<uint8_t> flood;
    for (int i = 0; i < 20000; ++i) {
        // Pre-login types (whose decoding fails) and a post-login one (dropped unread).
        static const uint16_t TYPES[] = {0x0100, 0x0102, 0x0106, 0x0610, 0x0000, 0xFFFF};
        const auto f = frame_bytes(TYPES[i % 6], {});
        flood.insert(flood.end(), f.begin(), f.end());
    }
    ASSERT_TRUE(c.send_raw(flood));
    // Frames are served a share per pass: a status probe behind the flood
    // is answered once all of it has been (its refusals spent this
    // address's login and registration allowance until then).
    ASSERT_TRUE(c.send_raw(frame_bytes(static_cast<uint16_t>(MessageType::ServerStatusRequest), {})));
    EXPECT_TRUE(c.await_frame(30000, static_cast<uint16_t>(MessageType::ServerStatusResponse))) << server.output();
    expect_server_unharmed("after-empty-frames");
}

TEST_F(HostileClientE2E, LengthPrefixOfFourGibibytesClosesOnlyThatConnection) {
    TestClient c;
    ASSERT_TRUE(connect(c, server));
    ASSERT_TRUE(c.send_raw(hex("ff ff ff ff 02 01 00 00") /* then a little of the "payload" */));
    ASSERT_TRUE(c.send_raw(std::vector<uint8_t>(4096, 0x41)));
    EXPECT_TRUE(c.await_close(10000)) << server.output();
    expect_server_unharmed("after-huge-length");
}

TEST_F(HostileClientE2E, UndecodablePayloadsOfEveryPreLoginType) {
    // Empty, cut inside a length prefix, a string prefix pointing past the
    // end, a valid name followed by a cut credential, and plain noise.
    const std::vector<std::vector<uint8_t>> payloads = {
        {},
        hex("05"),
        hex("ff ff 41 41"),
        cat({wire_str("ghost"), hex("10 00 41")}),
        std::vector<uint8_t>(300, 0xff),
        hex("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ff ff ff ff"),
    };
    const uint16_t types[] = {0x0100, 0x0102, 0x0106, 0x0F10};
    for (uint16_t type : types) {
        SCOPED_TRACE(type);
        TestClient c;
        ASSERT_TRUE(connect(c, server));
        for (const auto& p : payloads) ASSERT_TRUE(c.send_raw(frame_bytes(type, p)));
        EXPECT_TRUE(heartbeat(bystander, type)) << server.output();
    }
    expect_server_unharmed("after-undecodable");
    // No half-decoded record became an account.
    TestClient probe;
    ASSERT_TRUE(connect(probe, server));
    auto ghost = login(probe, "ghost");
    ASSERT_TRUE(ghost) << server.output();
    EXPECT_FALSE(ghost->success);
}

TEST_F(HostileClientE2E, GarbageAfterLogin) {
    TestClient c;
    ASSERT_TRUE(connect(c, server));
    auto reg = register_user(c, "vandal");
    ASSERT_TRUE(reg && reg->success);
    auto in = login(c, "vandal");
    ASSERT_TRUE(in && in->success);

    // Random payloads of every feature block, including types the server
    // knows and acts on; fixed seed so that a failure reproduces.
    std::mt19937 rng(20261214);
    std::vector<uint8_t> junk;
    for (int i = 0; i < 3000; ++i) {
        const uint16_t type = static_cast<uint16_t>(((rng() % 0x12) << 8) | (rng() % 0x40));
        std::vector<uint8_t> payload(rng() % 48);
        for (auto& b : payload) b = static_cast<uint8_t>(rng());
        // Never a login or registration: those are not what this floods.
        if ((type & 0xFF00) == 0x0100) continue;
        const auto f = frame_bytes(type, payload);
        junk.insert(junk.end(), f.begin(), f.end());
    }
    ASSERT_TRUE(c.send_raw(junk));
    expect_server_unharmed("after-garbage");
}

TEST_F(HostileClientE2E, ClientThatNeverReadsDoesNotStallOthers) {
    TestClient c;
    ASSERT_TRUE(connect(c, server));
    auto reg = register_user(c, "deaf");
    ASSERT_TRUE(reg && reg->success);
    auto in = login(c, "deaf");
    ASSERT_TRUE(in && in->success);
    const int tiny = 1024;
    ASSERT_EQ(::setsockopt(c.socket(), SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny), 0);

    // Every ping earns a pong the client never collects: far more replies
    // than the server holds unsent for one client.
    std::vector<uint8_t> pings;
    for (int i = 0; i < 65536; ++i) {
        const auto f = frame_bytes(static_cast<uint16_t>(MessageType::HeartbeatPing), Bytes().i64(i));
        pings.insert(pings.end(), f.begin(), f.end());
    }
    // Sending stops once the server drops the connection.
    for (int round = 0; round < 40 && c.send_raw(pings, 10000); ++round) {
        if (round % 8 == 0) {
            ASSERT_TRUE(heartbeat(bystander, 100 + round)) << "round " << round << server.output();
        }
    }
    // Dropped rather than buffered without bound.
    // Read from standard output alone: the combined capture may split a line
    // where standard error interleaves.
    bool dropped = false;
    for (int waited = 0; !dropped && waited < 20000; waited += 20) {
        dropped = server.stdout_text().find("disconnected (user: deaf)") != std::string::npos;
        if (!dropped) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(dropped) << server.output();
    expect_server_unharmed("after-deaf");
}

}  // namespace
}  // namespace orvane::test
