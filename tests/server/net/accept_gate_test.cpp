// AcceptGate on its own, with explicit times: the per-address rate and the
// one-line-per-interval refusal log.
#include "server/net/accept_gate.h"

#include <gtest/gtest.h>

#include <string>

using orvane::server::AcceptGate;
using Event = AcceptGate::Event;

TEST(AcceptGate, RateIsPerAddressAndPerSecond) {
    AcceptGate gate;
    const uint32_t a = 0x0100007F, b = 0x0200007F;
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(gate.allow(a, 20, 1000 + i));
    EXPECT_FALSE(gate.allow(a, 20, 1500));
    EXPECT_TRUE(gate.allow(b, 20, 1500));   // another address is not affected
    EXPECT_FALSE(gate.allow(a, 20, 1999));
    EXPECT_TRUE(gate.allow(a, 20, 2000));   // a new second
    gate.tick(5000);
    EXPECT_EQ(gate.tracked_addresses(), 0u);  // finished seconds are forgotten
}

TEST(AcceptGate, EachKindIsLoggedOncePerIntervalWithACount) {
    AcceptGate gate;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(gate.first_in_interval(Event::TableFull, 0));
    for (int i = 1; i <= 41; ++i) EXPECT_FALSE(gate.first_in_interval(Event::TableFull, i));
    EXPECT_TRUE(gate.first_in_interval(Event::PerAddress, 5));  // kinds are counted apart
    gate.tick(AcceptGate::LOG_INTERVAL_MS - 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    testing::internal::CaptureStderr();
    gate.tick(AcceptGate::LOG_INTERVAL_MS);
    const std::string summary = testing::internal::GetCapturedStderr();
    EXPECT_EQ(summary, "[Server] Max connections reached: 41 more in the last 10 s\n");
    // The next one opens a new interval and is printed by its caller again.
    EXPECT_TRUE(gate.first_in_interval(Event::TableFull, AcceptGate::LOG_INTERVAL_MS + 1));
}
