// TcpConnection bounds, on a real loopback connection without a manager.
#include "server/net/tcp_connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/socket_util.h"

using orvane::server::TcpConnection;

namespace {

// Builds a connected loopback pair: the listener binds port 0 so the kernel picks a free port, and
// the accepted server end is non-blocking. The destructor closes only the client end, because each
// test hands the server end to a TcpConnection.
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
        // getsockname writes the port the kernel chose back into addr, so the connect below
        // reaches the listener; len must hold the size of addr before the call.
        EXPECT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
        client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A blocking connect can finish before accept4, because the backlog of 1 keeps the
        // finished handshake queued.
        EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        server = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        close(listener);
    }
    ~LoopbackPair() {
        if (client >= 0) close(client);
    }
};

}  // namespace

// Forty 1 MiB chunks are sent and never cut into frames, so the unconsumed input must pass
// MAX_UNCONSUMED. The loop ends when read_available returns false.
TEST(TcpConnection, UnconsumedInputOverThirtyTwoMebibytesFinishesTheConnection) {
    orvane::ignore_sigpipe();
    LoopbackPair pair;
    TcpConnection conn(pair.server);
    // Input that is never cut into frames (the owner stopped extracting).
    std::thread writer([fd = pair.client] {
        std::vector<uint8_t> chunk(1 << 20, 0);
        for (int i = 0; i < 40; ++i) {
            // The writer stops at the first failed send, which happens once conn.close() resets
            // the connection, so the join below can return.
            if (send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) return;
        }
    });
    bool finished = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!finished && std::chrono::steady_clock::now() < deadline) {
        // Polling with a 100 ms time-out lets the loop check its 60 s deadline even when no data
        // arrives.
        pollfd p{conn.socket(), POLLIN, 0};
        ::poll(&p, 1, 100);
        finished = !conn.read_available();
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(conn.unconsumed_bytes(), TcpConnection::MAX_UNCONSUMED);
    conn.close();  // resets the writer
    writer.join();
}

// The two halves fill MAX_UNSENT exactly. One more byte is refused whole and marks the connection
// failed, so unsent_bytes stays at the bound and any later flush_writes fails.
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

TEST(TcpConnection, SharedFramesAreHeldByReferenceCutWholeAndSentInOrder) {
    LoopbackPair pair;
    TcpConnection conn(pair.server);
    const std::vector<uint8_t> small_a(100, 0xA1);
    const std::vector<uint8_t> small_b(10, 0xB2);
    const auto big = std::make_shared<const std::vector<uint8_t>>(1 << 20, 0xC3);
    const auto tiny = std::make_shared<const std::vector<uint8_t>>(64, 0xD4);  // copied: below SHARE_FROM

    bool held = true;
    // While held is true, queued frames count as held. release_held keeps small_a, so the cut with
    // a false predicate drops only big and small_b.
    conn.follow_hold(&held, nullptr);
    ASSERT_TRUE(conn.queue_send(small_a));
    conn.release_held();
    ASSERT_TRUE(conn.queue_send(big));
    ASSERT_TRUE(conn.queue_send(small_b));
    // The count rises to 2 because the queue keeps a reference to big, not a copy. tiny stays at 1
    // because it is copied.
    EXPECT_EQ(big.use_count(), 2);
    // A failed pass cuts what it held: the shared frame leaves the queue whole.
    conn.cut_held([](uint64_t) { return false; });
    EXPECT_EQ(big.use_count(), 1);
    EXPECT_EQ(conn.unsent_bytes(), small_a.size());

    held = false;
    ASSERT_TRUE(conn.queue_send(big));
    ASSERT_TRUE(conn.queue_send(tiny));
    ASSERT_TRUE(conn.queue_send(small_b));
    EXPECT_EQ(big.use_count(), 2);
    EXPECT_EQ(tiny.use_count(), 1);

    std::vector<uint8_t> expected = small_a;
    for (const auto* part : {big.get(), tiny.get(), &small_b}) expected.insert(expected.end(), part->begin(), part->end());
    std::vector<uint8_t> got;
    // The reader drains the client end while the 1 MiB frame is flushed, so the socket buffers do
    // not fill and stall the writes. It stops on end of stream or error.
    std::thread reader([&] {
        std::vector<uint8_t> buf(65536);
        while (got.size() < expected.size()) {
            const ssize_t n = recv(pair.client, buf.data(), buf.size(), 0);
            if (n <= 0) return;
            got.insert(got.end(), buf.begin(), buf.begin() + n);
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Each flush_writes sends what the socket takes now. The poll waits up to 100 ms for room
    // before the next pass.
    while (conn.unsent_bytes() > 0 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(conn.flush_writes());
        pollfd p{conn.socket(), POLLOUT, 0};
        ::poll(&p, 1, 100);
    }
    reader.join();
    EXPECT_EQ(got, expected);
    EXPECT_EQ(big.use_count(), 1);  // sent: the connection let it go
}

// A failed pass cuts only what writing requests caused: the frames of the
// others stay, whole and in their order, whether copied or shared.
TEST(TcpConnection, CutKeepsTheHeldFramesOfRequestsThatWroteNothing) {
    LoopbackPair pair;
    TcpConnection conn(pair.server);
    const std::vector<uint8_t> a(100, 0xA1), b(50, 0xB2), c(30, 0xC3);
    const auto big = std::make_shared<const std::vector<uint8_t>>(1 << 16, 0xD4);
    bool held = true;
    uint64_t cause = 1;
    // With a cause pointer given, each frame records the value of cause when it is queued.
    // cut_held drops every held frame for which the predicate returns false.
    conn.follow_hold(&held, &cause);
    ASSERT_TRUE(conn.queue_send(a));  // cause 1: kept
    cause = 2;
    ASSERT_TRUE(conn.queue_send(b));  // cause 2: cut, between two kept frames of one buffer
    ASSERT_TRUE(conn.queue_send(big));
    cause = 1;
    ASSERT_TRUE(conn.queue_send(c));
    conn.cut_held([](uint64_t why) { return why == 1; });
    EXPECT_EQ(big.use_count(), 1);
    EXPECT_EQ(conn.unsent_bytes(), a.size() + c.size());
    held = false;
    ASSERT_TRUE(conn.flush_writes());
    // The buffer is filled with 0xC3 and its first 100 bytes are then set to 0xA1, giving a
    // followed by c.
    std::vector<uint8_t> expected(a.size() + c.size(), 0xC3);  // a, then c
    std::fill_n(expected.begin(), a.size(), 0xA1);
    std::vector<uint8_t> got(expected.size());
    size_t have = 0;
    // One flush sends all 130 bytes, and the blocking client end reads until every one has
    // arrived.
    while (have < got.size()) {
        const ssize_t n = recv(pair.client, got.data() + have, got.size() - have, 0);
        ASSERT_GT(n, 0);
        have += static_cast<size_t>(n);
    }
    EXPECT_EQ(got, expected);
}
