/*
 * Checks how a listener reports its port. A listener on port 0 gets a free port and announces it
 * on stdout. A second listener on that same port fails: listen prints the bind errno to stderr and
 * leaves the socket closed, while open_quietly prints nothing and returns the failing call and its
 * errno.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "server/net/tcp_listener.h"

using namespace orvane::server;

TEST(TcpListener, ReportsATakenPortWithItsErrno) {
    TcpListener first;
    testing::internal::CaptureStdout();
    // Port 0 lets the kernel choose a free port, which local_port then reads back.
    ASSERT_TRUE(first.listen(0, 4));
    const uint16_t port = first.local_port();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[TCP] Listening on port " + std::to_string(port) + "\n");

    TcpListener second;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(second.listen(port, 4));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[TCP] Failed to bind port " + std::to_string(port) + ": " + std::to_string(EADDRINUSE) + "\n");
    EXPECT_FALSE(second.is_open());

    testing::internal::CaptureStderr();
    const auto failure = second.open_quietly(port, 4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->call, ListenFailure::Call::Bind);
    EXPECT_EQ(failure->error, EADDRINUSE);
}
