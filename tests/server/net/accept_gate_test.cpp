// AcceptGate on its own, with explicit times: the per-address rate, the
// one-line-per-interval refusal log and the accepted connections' lines.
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

// Accepted connections print their own lines up to a share per interval;
// while a flood lasts only the interval's count is printed, and once an
// interval stays within the share (or a quiet one passes) lines come back.
TEST(AcceptGate, AcceptedConnectionsAreSummedUpWhileAFloodLasts) {
    constexpr int64_t I = AcceptGate::LOG_INTERVAL_MS;
    constexpr int lines = static_cast<int>(AcceptGate::ACCEPT_LINES_PER_INTERVAL);
    AcceptGate gate;
    // Each interval: accepts at its start, then the interval's end.
    struct Case {
        int accepts;
        int printed;         // lines the caller is told to print
        std::string summary;  // printed when the interval ends
    };
    const Case cases[] = {
        {lines, lines, ""},                                               // within the share
        {lines + 500, lines, "[Server] New connections: 500 more in the last 10 s\n"},
        {3000, 0, "[Server] New connections: 3000 more in the last 10 s\n"},  // the flood goes on
        {lines, 0, "[Server] New connections: 20 more in the last 10 s\n"},   // within the share again
        {3, 3, ""},                                                        // so lines are back
    };
    int64_t t = 0;
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        int printed = 0;
        for (int i = 0; i < c.accepts; ++i) printed += gate.accepted_line_due(t + i % 1000) ? 1 : 0;
        EXPECT_EQ(printed, c.printed) << "interval at " << t;
        t += I;
        gate.tick(t);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.summary) << "interval at " << t - I;
    }
    // A flood, then a quiet interval: the next accept is printed at once.
    for (int i = 0; i < lines + 1; ++i) gate.accepted_line_due(t);
    t += I;
    testing::internal::CaptureStderr();
    gate.tick(t);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Server] New connections: 1 more in the last 10 s\n");
    EXPECT_TRUE(gate.accepted_line_due(t + I));
    // Refusals keep their first line in every interval.
    EXPECT_TRUE(gate.first_in_interval(Event::TableFull, t));
    EXPECT_FALSE(gate.first_in_interval(Event::TableFull, t + 1));
    testing::internal::CaptureStderr();
    gate.tick(t + I);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(gate.first_in_interval(Event::TableFull, t + I + 1));
}

// A failed handshake prints nothing of its own: the accepted connections'
// summary carries the count, also in an interval whose accepts were all
// printed, and a failure alone opens an interval without silencing accepts.
TEST(AcceptGate, FailedHandshakesAreCountedInTheAcceptSummary) {
    constexpr int64_t I = AcceptGate::LOG_INTERVAL_MS;
    constexpr int lines = static_cast<int>(AcceptGate::ACCEPT_LINES_PER_INTERVAL);
    AcceptGate gate;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(gate.accepted_line_due(0));
    for (int i = 0; i < 3; ++i) gate.count_failed_handshake(10 + i);
    EXPECT_EQ(gate.failed_handshakes(), 3u);
    gate.tick(I);
    gate.count_failed_handshake(I + 5);
    EXPECT_TRUE(gate.accepted_line_due(I + 6));
    gate.tick(2 * I + 5);
    for (int i = 0; i < lines + 500; ++i) gate.accepted_line_due(2 * I + 10);
    for (int i = 0; i < 480; ++i) gate.count_failed_handshake(2 * I + 20);
    gate.tick(3 * I + 10);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[Server] New connections: 0 more in the last 10 s; failed TLS handshakes: 3\n"
              "[Server] New connections: 0 more in the last 10 s; failed TLS handshakes: 1\n"
              "[Server] New connections: 500 more in the last 10 s; failed TLS handshakes: 480\n");
}
