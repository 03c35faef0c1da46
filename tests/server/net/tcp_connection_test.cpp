// TcpConnection bounds, on a real loopback connection without a manager.
#include "server/net/tcp_connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/socket_util.h"

using orvane::server::TcpConnection;

namespace {

struct LoopbackPair {
    int client = -1;  // blocking
    int server = -1;  // non-blocking, as accepted by the listener

    LoopbackPair() {
        int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(listen(listener, 1), 0);
        EXPECT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
        client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        server = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        close(listener);
    }
    ~LoopbackPair() {
        if (client >= 0) close(client);
    }
};

}  // namespace

TEST(TcpConnection, UnconsumedInputOverThirtyTwoMebibytesFinishesTheConnection) {
    orvane::ignore_sigpipe();
    LoopbackPair pair;
    TcpConnection conn(pair.server);
    // Input that is never cut into frames (the owner stopped extracting).
    std::thread writer([fd = pair.client] {
        std::vector<uint8_t> chunk(1 << 20, 0);
        for (int i = 0; i < 40; ++i) {
            if (send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) return;
        }
    });
    bool finished = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!finished && std::chrono::steady_clock::now() < deadline) {
        pollfd p{conn.socket(), POLLIN, 0};
        ::poll(&p, 1, 100);
        finished = !conn.read_available();
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(conn.unconsumed_bytes(), TcpConnection::MAX_UNCONSUMED);
    conn.close();  // resets the writer
    writer.join();
}

TEST(TcpConnection, QueuedOutputBoundFailsTheConnectionInsteadOfDroppingAFrame) {
    LoopbackPair pair;
    TcpConnection conn(pair.server);
    const std::vector<uint8_t> half(TcpConnection::MAX_UNSENT / 2, 1);
    EXPECT_TRUE(conn.queue_send(half));
    EXPECT_TRUE(conn.queue_send(half));  // exactly at the bound
    EXPECT_FALSE(conn.failed());
    EXPECT_FALSE(conn.queue_send(std::vector<uint8_t>(1, 2)));
    EXPECT_TRUE(conn.failed());
    EXPECT_EQ(conn.unsent_bytes(), TcpConnection::MAX_UNSENT);
    EXPECT_FALSE(conn.flush_writes());
}
