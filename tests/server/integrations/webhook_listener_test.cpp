#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "server/integrations/webhook_listener.h"

using namespace orvane::server;

TEST(WebhookListener, ClosesEachConnectionAndLeavesTheWordingToItsCaller) {
    WebhookListener listener;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(listener.start(0, nullptr));
    const uint16_t port = listener.port();
    ASSERT_NE(port, 0);

    WebhookListener taken;
    EXPECT_FALSE(taken.start(port, nullptr));
    EXPECT_EQ(taken.port(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char byte = 0;
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);  // closed by the listener, not timed out
    ::close(fd);

    listener.stop();
    EXPECT_EQ(listener.port(), 0);
}
