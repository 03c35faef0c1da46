/*
 * Tests the per-name failure throttle, where add_failure records timestamped failures for a name
 * and next_delay(name, address, now) returns the wait imposed. Once ten failures fall inside
 * WINDOW_MS, the delay starts at 1000 and doubles with each next_delay call up to 60000. Addresses
 * recorded by add_success are never delayed, but only the newest MAX_TRUSTED_ADDRESSES of them are
 * kept. When failures age out of the window, the doubling starts over.
 */
#include "server/auth/name_throttle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::server {
namespace {

// A fixed instant, so every timestamp in these tests is exact and no clock is read.
constexpr int64_t T0 = 1'700'000'000'000;

void fail_times(NameThrottle& t, const std::string& name, int n, int64_t at) {
    for (int i = 0; i < n; ++i) t.add_failure(name, at);
}

TEST(NameThrottle, TenFailuresThenDelaysDoubleToTheCap) {
    NameThrottle t;
    fail_times(t, "alice", 9, T0);
    // Nine failures are under the limit, so there is no delay.
    EXPECT_EQ(t.next_delay("alice", "198.51.100.1", T0), 0);
    t.add_failure("alice", T0);
    std::vector<int64_t> delays;
    // The doubling advances per call even as the address changes. 32000 doubled would be 64000, so
    // it is capped at 60000.
    for (int i = 0; i < 9; ++i) delays.push_back(t.next_delay("alice", "198.51.100." + std::to_string(i), T0));
    EXPECT_EQ(delays, (std::vector<int64_t>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
    // Another account is not slowed by it.
    EXPECT_EQ(t.next_delay("bob", "198.51.100.1", T0), 0);
}

TEST(NameThrottle, AnAddressThatLoggedInIsNeverSlowed) {
    NameThrottle t;
    t.add_success("alice", "192.0.2.7");
    fail_times(t, "alice", 30, T0);
    EXPECT_EQ(t.next_delay("alice", "192.0.2.7", T0), 0);
    EXPECT_EQ(t.next_delay("alice", "192.0.2.8", T0), 1000);
    // Only the newest addresses are remembered.
    for (size_t i = 0; i < NameThrottle::MAX_TRUSTED_ADDRESSES; ++i)
        t.add_success("alice", "203.0.113." + std::to_string(i));
    EXPECT_GT(t.next_delay("alice", "192.0.2.7", T0), 0);
    EXPECT_EQ(t.next_delay("alice", "203.0.113.0", T0), 0);
}

TEST(NameThrottle, FailuresOlderThanTheWindowNoLongerCountAndDoublingStartsOver) {
    NameThrottle t;
    fail_times(t, "alice", 10, T0);
    EXPECT_EQ(t.next_delay("alice", "a", T0), 1000);
    // Each call doubles the delay, even at the same instant.
    EXPECT_EQ(t.next_delay("alice", "a", T0), 2000);
    // The tenth-newest failure leaves the window: under the limit again.
    EXPECT_EQ(t.next_delay("alice", "a", T0 + NameThrottle::WINDOW_MS), 0);
    // Nine old failures and one new one are not ten in the window.
    t.add_failure("alice", T0 + NameThrottle::WINDOW_MS);
    // The ten failures at T0 are outside the window now, so only the new one counts.
    EXPECT_EQ(t.next_delay("alice", "a", T0 + NameThrottle::WINDOW_MS), 0);
    fail_times(t, "alice", 9, T0 + NameThrottle::WINDOW_MS + 1);
    // Nine at T0 + WINDOW_MS + 1 plus the one at T0 + WINDOW_MS make ten in the window. The delay
    // starts again at 1000.
    EXPECT_EQ(t.next_delay("alice", "a", T0 + NameThrottle::WINDOW_MS + 1), 1000);
}

}  // namespace
}  // namespace orvane::server
