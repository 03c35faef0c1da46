#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "server/core/rate_limiter.h"

using namespace orvane::server;
using namespace std::chrono_literals;

namespace {

// A limiter on a hand-driven clock that starts at the clock's zero.
struct ManualClock {
    RateLimiter::Clock::time_point t{};
    RateLimiter limiter{[this] { return t; }};

    void advance(std::chrono::duration<double> d) {
        t += std::chrono::duration_cast<RateLimiter::Clock::duration>(d);
    }
    // How many of `n` requests in a row, at the current instant, are allowed.
    int allowed_of(int n, Rate rate, const char* key) {
        int ok = 0;
        for (int i = 0; i < n; ++i) ok += limiter.allow(rate, key) ? 1 : 0;
        return ok;
    }
};

}  // namespace

TEST(RateLimiter, NewBucketAllowsItsBurstAtOnce) {
    struct Case {
        double rate, burst;
        int allowed;
    };
    const Case cases[] = {
        {0.5, 5, 5},
        {10, 2.5, 2},  // a fractional token is not a request
        {1, 0.5, 0},   // a burst below one token never allows
        // At the clock's zero with no refill: a used, empty bucket must not look new again.
        {0, 1, 1},
    };
    for (const auto& c : cases) {
        ManualClock clock;
        clock.limiter.set_config(Rate::Login, {c.rate, c.burst});
        EXPECT_EQ(clock.allowed_of(20, Rate::Login, "10.0.0.1"), c.allowed)
            << "rate " << c.rate << " burst " << c.burst;
    }
}

TEST(RateLimiter, RefillsAtRateAndRefusalsCostNothing) {
    ManualClock clock;
    clock.limiter.set_config(Rate::Login, {0.5, 5});
    ASSERT_EQ(clock.allowed_of(5, Rate::Login, "k"), 5);

    clock.advance(1s);  // half a token
    EXPECT_EQ(clock.allowed_of(10, Rate::Login, "k"), 0);
    clock.advance(1s);  // the refused requests kept the half: now one token
    EXPECT_EQ(clock.allowed_of(10, Rate::Login, "k"), 1);

    clock.advance(3s);  // 1.5 tokens
    EXPECT_EQ(clock.allowed_of(10, Rate::Login, "k"), 1);
    clock.advance(1s);  // 0.5 left over + 0.5
    EXPECT_EQ(clock.allowed_of(10, Rate::Login, "k"), 1);
}

TEST(RateLimiter, TokensNeverExceedBurst) {
    ManualClock clock;
    clock.limiter.set_config(Rate::Message, {5, 10});
    ASSERT_EQ(clock.allowed_of(1, Rate::Message, "42"), 1);
    clock.advance(24h);
    EXPECT_EQ(clock.allowed_of(20, Rate::Message, "42"), 10);
}

TEST(RateLimiter, UnconfiguredClassRefusesEverything) {
    ManualClock clock;
    clock.limiter.set_config(Rate::Login, {1000, 1000});
    EXPECT_EQ(clock.allowed_of(10, Rate::Register, "10.0.0.1"), 0);
    clock.advance(24h);
    EXPECT_EQ(clock.allowed_of(10, Rate::Register, ""), 0);
}

TEST(RateLimiter, BucketsAreIndependentPerClassAndKey) {
    ManualClock clock;
    clock.limiter.set_config(Rate::Login, {0, 2});
    clock.limiter.set_config(Rate::Register, {0, 2});
    ASSERT_EQ(clock.allowed_of(5, Rate::Login, "10.0.0.1"), 2);
    EXPECT_EQ(clock.allowed_of(5, Rate::Login, "10.0.0.2"), 2);
    EXPECT_EQ(clock.allowed_of(5, Rate::Login, "user:10.0.0.1"), 2);
    EXPECT_EQ(clock.allowed_of(5, Rate::Register, "10.0.0.1"), 2);
    EXPECT_EQ(clock.allowed_of(5, Rate::Login, "10.0.0.1"), 0);
}

TEST(RateLimiter, CleanupDropsBucketsIdleForTheDurationOrMore) {
    ManualClock clock;
    // So slow that 300 s refill less than one token: only a dropped bucket is full again.
    clock.limiter.set_config(Rate::Report, {0.001, 2});
    ASSERT_EQ(clock.allowed_of(2, Rate::Report, "old"), 2);
    clock.advance(1s);
    ASSERT_EQ(clock.allowed_of(2, Rate::Report, "recent"), 2);

    clock.advance(299s);  // "old" idle exactly 300 s, "recent" 299 s
    clock.limiter.cleanup(300s);
    EXPECT_EQ(clock.allowed_of(3, Rate::Report, "old"), 2);
    EXPECT_EQ(clock.allowed_of(3, Rate::Report, "recent"), 0);

    // The configuration outlives its buckets.
    clock.advance(1000s);
    clock.limiter.cleanup(300s);
    EXPECT_EQ(clock.allowed_of(3, Rate::Report, "recent"), 2);
}

TEST(RateLimiter, SetConfigKeepsTokensAndAppliesAtNextRefill) {
    ManualClock clock;
    clock.limiter.set_config(Rate::Friend, {0, 5});
    ASSERT_EQ(clock.allowed_of(3, Rate::Friend, "7"), 3);  // 2 left

    clock.limiter.set_config(Rate::Friend, {1, 10});
    EXPECT_EQ(clock.allowed_of(5, Rate::Friend, "7"), 2);  // not reset to 10
    clock.advance(100s);
    EXPECT_EQ(clock.allowed_of(20, Rate::Friend, "7"), 10);

    clock.advance(100s);
    clock.limiter.set_config(Rate::Friend, {1, 3});  // a lower burst caps at the next refill
    EXPECT_EQ(clock.allowed_of(20, Rate::Friend, "7"), 3);
}

TEST(RateLimiter, DefaultClockIsUsable) {
    RateLimiter limiter;
    limiter.set_config(Rate::Typing, {1e-9, 2});
    EXPECT_TRUE(limiter.allow(Rate::Typing, "1"));
    EXPECT_TRUE(limiter.allow(Rate::Typing, "1"));
    EXPECT_FALSE(limiter.allow(Rate::Typing, "1"));
    limiter.cleanup(300s);
    EXPECT_FALSE(limiter.allow(Rate::Typing, "1"));
}

// Byte budgets: a cost takes that many tokens; one above the burst passes only
// on a full bucket and leaves it in debt, which the rate pays back.
TEST(RateLimiter, CostsTakeManyTokensAndLargeOnesLeaveDebt) {
    ManualClock clock;
    clock.limiter.set_config(Rate::FanoutBytes, {100, 1000});
    EXPECT_TRUE(clock.limiter.take(Rate::FanoutBytes, "k", 600));
    EXPECT_FALSE(clock.limiter.take(Rate::FanoutBytes, "k", 600));  // 400 left: refused, nothing taken
    EXPECT_TRUE(clock.limiter.take(Rate::FanoutBytes, "k", 400));
    EXPECT_FALSE(clock.limiter.take(Rate::FanoutBytes, "k", 1));

    clock.advance(10s);  // full again
    EXPECT_TRUE(clock.limiter.take(Rate::FanoutBytes, "k", 3000));  // over the burst: -2000
    clock.advance(29s);                                               // -2000 + 2900 = 900
    EXPECT_FALSE(clock.limiter.take(Rate::FanoutBytes, "k", 3000));
    EXPECT_FALSE(clock.limiter.take(Rate::FanoutBytes, "k", 901));
    EXPECT_TRUE(clock.limiter.take(Rate::FanoutBytes, "k", 900));
}
