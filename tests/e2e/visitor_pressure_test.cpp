// The real binary under pressure from visitors and a flooding member, from
// several loopback source addresses: a visitor cannot hold a large frame, a
// full table of idle visitors still lets a member in, a half-open handshake
// is dropped, a flood is served alongside others, and a reply read before bad
// input still leaves.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/protocol/account_records.h"
#include "common/protocol/presence_records.h"
#include "common/protocol/profile_records.h"
#include "common/protocol/server_settings_records.h"
#include "server/net/connection_manager.h"
#include "server/net/visitor_limits.h"
#include "tests/support/e2e_member.h"
#include "tests/support/e2e_server.h"
#include "tests/support/wire_bytes.h"

namespace orvane::test {
namespace {


using Clock = std::chrono::steady_clock;

std::vector<uint8_t> header(uint16_t type, uint32_t announced) {
    return Bytes().u32(announced).u16(type).u16(PROTOCOL_VERSION).take();
}

std::vector<uint8_t> frame_bytes(MessageType type, const BinaryWriter& payload) {
    return build_packet(static_cast<uint16_t>(type), payload);
}

std::string source(int i) { return "127.0.1." + std::to_string(1 + i); }

bool connect_from(TestClient& c, const ServerProcess& server, const std::string& address) {
    TestClient::Options o;
    o.source_address = address;
    o.timeout_ms = 15000;
    return c.connect(server.tcp_port(), o) && c.read_greeting(15000).has_value();
}

class VisitorPressureE2E : public E2eServer {
protected:
    void TearDown() override { EXPECT_EQ(server.stop(), 0) << server.output(); }
};

TEST_F(VisitorPressureE2E, VisitorFrameLongerThanAnyVisitorRecordClosesAfterEarlierReplies) {
    TestClient visitor;
    ASSERT_TRUE(connect_from(visitor, server, source(0)));
    // A status probe, then a header one byte past the visitor bound, in one write.
    std::vector<uint8_t> bytes = frame_bytes(MessageType::ServerStatusRequest, BinaryWriter{});
    const auto over = header(static_cast<uint16_t>(MessageType::AuthRegisterRequest), server::VISITOR_MAX_PAYLOAD + 1);
    bytes.insert(bytes.end(), over.begin(), over.end());
    ASSERT_TRUE(visitor.send_raw(bytes));
    EXPECT_TRUE(visitor.await_frame(10000, static_cast<uint16_t>(MessageType::ServerStatusResponse)))
        << server.output();
    EXPECT_TRUE(visitor.await_close(10000)) << server.output();

    // A member may send frames far past the visitor bound: a megabyte avatar
    // is read and answered (refused by its size limit); a heartbeat with a
    // megabyte of trailing bytes is past its own type's bound and dropped.
    TestClient member;
    ASSERT_TRUE(connect_from(member, server, source(1)));
    ASSERT_TRUE(register_user(member, "big-sender") && login(member, "big-sender").value().success);
    BinaryWriter big;
    serialize(big, HeartbeatPing{77});
    const std::vector<uint8_t> tail(1 << 20, 0x5A);
    big.write_raw(tail.data(), tail.size());
    ASSERT_TRUE(member.send_frame(static_cast<uint16_t>(MessageType::HeartbeatPing), big));
    ASSERT_TRUE(member.send_frame(static_cast<uint16_t>(MessageType::UserAvatarUpload),
                                  encode(UserAvatarUpload{tail})));
    auto answer = await<UserAvatarUploadResponse>(member, MessageType::UserAvatarUploadResponse);
    ASSERT_TRUE(answer) << server.output();
    EXPECT_FALSE(answer->success);

    // And a reply read just before an oversized header still leaves.
    std::vector<uint8_t> last = frame_bytes(MessageType::HeartbeatPing, encode(HeartbeatPing{78}));
    const auto huge = header(static_cast<uint16_t>(MessageType::HeartbeatPing), 16777217);
    last.insert(last.end(), huge.begin(), huge.end());
    ASSERT_TRUE(member.send_raw(last));
    auto pong = await<HeartbeatPong>(member, MessageType::HeartbeatPong);
    ASSERT_TRUE(pong) << server.output();
    EXPECT_EQ(pong->client_time, 78);  // the first pong: 77 was dropped
    EXPECT_TRUE(member.await_close(10000));
}

TEST_F(VisitorPressureE2E, FullTableOfIdleVisitorsStillLetsAMemberIn) {
    {
        TestClient c;
        ASSERT_TRUE(connect_from(c, server, source(0)));
        auto reg = register_user(c, "member");
        ASSERT_TRUE(reg && reg->success) << server.output();
    }
    // 500 visitors from 50 addresses (10 each, the default per-address cap
    // of a normal server), handshake done, never logging in.
    std::vector<std::unique_ptr<TestClient>> visitors;
    for (int i = 0; i < 500; ++i) {
        visitors.push_back(std::make_unique<TestClient>());
        ASSERT_TRUE(connect_from(*visitors.back(), server, source(i / 10))) << "visitor " << i << server.output();
        if (i % 10 == 9) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Visitors that have sent nothing give their place at once, oldest
    // first: a member gets in while they are young.
    TestClient member;
    ASSERT_TRUE(connect_from(member, server, source(61))) << server.output();
    auto in = login(member, "member");
    ASSERT_TRUE(in) << server.output();
    EXPECT_TRUE(in->success) << in->error;
    EXPECT_TRUE(heartbeat(member, 1));
    EXPECT_TRUE(visitors.front()->await_close(10000));
    EXPECT_TRUE(server.wait_for("Session table full: dropping session #"));
}

TEST_F(VisitorPressureE2E, HalfOpenHandshakeIsDropped) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server.tcp_port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Nothing is sent; the server closes the socket (a read sees the end).
    timeval tv{30, 0};
    ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv), 0);
    char b;
    const auto start = Clock::now();
    EXPECT_EQ(::recv(fd, &b, 1, 0), 0) << server.output();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
    ::close(fd);
    EXPECT_TRUE(server.wait_for("[TLS] Handshake not finished in 10 s, dropping 127.0.0.1:"));
}

// A member writes eight thousand login-history toggles (each a database
// write and a reply) at once, then one heartbeat. Another member's heartbeats
// are answered while the flood is being worked through: the server stamps
// them earlier than the flood's closing heartbeat.
TEST_F(VisitorPressureE2E, MemberFloodLeavesOthersServed) {
    TestClient flooder, bystander;
    ASSERT_TRUE(connect_from(flooder, server, source(0)));
    ASSERT_TRUE(connect_from(bystander, server, source(1)));
    ASSERT_TRUE(register_user(flooder, "flooder") && login(flooder, "flooder").value().success);
    ASSERT_TRUE(register_user(bystander, "bystander") && login(bystander, "bystander").value().success);

    constexpr int kFlood = 8000;
    std::vector<uint8_t> flood;
    for (int i = 0; i < kFlood; ++i) {
        const auto f = frame_bytes(MessageType::LoginHistorySet, encode(LoginHistorySet{i % 2 == 0}));
        flood.insert(flood.end(), f.begin(), f.end());
    }
    const auto marker = frame_bytes(MessageType::HeartbeatPing, encode(HeartbeatPing{-1}));
    flood.insert(flood.end(), marker.begin(), marker.end());
    ASSERT_TRUE(flooder.send_raw(flood));

    int64_t bystander_last = 0;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(bystander.send_frame(static_cast<uint16_t>(MessageType::HeartbeatPing),
                                         encode(HeartbeatPing{1000 + i})));
        auto pong = await<HeartbeatPong>(bystander, MessageType::HeartbeatPong, 60000);
        ASSERT_TRUE(pong) << server.output();
        bystander_last = pong->server_time;
    }
    auto end = await<HeartbeatPong>(flooder, MessageType::HeartbeatPong, 120000);
    ASSERT_TRUE(end) << server.output();
    EXPECT_EQ(end->client_time, -1);
    EXPECT_LT(bystander_last, end->server_time);
}

}  // namespace
}  // namespace orvane::test
