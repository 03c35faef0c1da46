// UdpSocket over loopback: datagrams round-trip, and one larger than the
// receive buffer is reported instead of being handed on cut short.
#include "server/net/udp_socket.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <vector>

using orvane::server::UdpSocket;

namespace {

int recv_waiting(UdpSocket& s, uint8_t* buf, size_t cap, sockaddr_in& from) {
    pollfd p{s.socket(), POLLIN, 0};
    ::poll(&p, 1, 5000);
    return s.recv_from(buf, cap, from);
}

}  // namespace

TEST(UdpSocket, DatagramsRoundTripAndOversizedOnesAreRefused) {
    UdpSocket a, b;
    ASSERT_TRUE(a.bind(0));
    ASSERT_TRUE(b.bind(0));
    EXPECT_TRUE(b.set_recv_buffer(1048576));
    EXPECT_TRUE(a.set_send_buffer(4194304));
    sockaddr_in to{};
    orvane::resolve_host("127.0.0.1", b.local_port(), to);

    const std::vector<uint8_t> small(100, 7), large(600, 9);
    ASSERT_EQ(a.send_to(small.data(), small.size(), to), 100);
    ASSERT_EQ(a.send_to(large.data(), large.size(), to), 600);

    uint8_t buf[512];
    sockaddr_in from{};
    ASSERT_EQ(recv_waiting(b, buf, sizeof buf, from), 100);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 100), small);
    EXPECT_EQ(ntohs(from.sin_port), a.local_port());
    EXPECT_LT(recv_waiting(b, buf, sizeof buf, from), 0);  // 600 bytes into 512
    EXPECT_LT(b.recv_from(buf, sizeof buf, from), 0);     // nothing waiting
}
