// Token buckets per (rate class, key): may this key do one more action of
// this class now? A class never given a configuration has a burst of zero and
// refuses everything, so a missing limit shows at once. A new bucket starts
// full; a request takes one token; tokens come back at `rate` per second up
// to `burst`. Buckets idle for the sweep's duration are dropped,
// so a key that returns after that starts full again.
//
// Times come from a monotonic clock; tests may inject their own.
// Threads: main thread only; checked in checking builds.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/owner_thread.h"
#include "server/core/rate_limit_config.h"

namespace orvane::server {

class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;
    using TimeSource = std::function<Clock::time_point()>;

    struct Bucket {
        double tokens = 0;                // available at `last_refill`; below 0 in debt
        Clock::time_point last_refill{};  // when tokens were last brought up to date
        bool is_new = true;               // never used: fill to burst on first use
    };

    RateLimiter();  // reads std::chrono::steady_clock
    explicit RateLimiter(TimeSource now);
    RateLimiter(const RateLimiter&) = delete;
    RateLimiter& operator=(const RateLimiter&) = delete;

    // Sets or replaces a class's configuration; existing buckets keep their
    // tokens and use the new values from their next refill.
    void set_config(Rate rate, RateLimitConfig config);

    // True and one token taken, or false when the bucket holds less than one
    // token (a refused request costs nothing).
    bool allow(Rate rate, std::string_view key) { return take(rate, key, 1); }

    // True and `cost` tokens taken, or false (nothing taken) when the bucket
    // holds fewer. A cost above the burst passes on a full bucket and leaves
    // it in debt, so no action is refused for good and the rate still holds
    // on average.
    bool take(Rate rate, std::string_view key, double cost);

    // Drops every bucket last refilled `idle` ago or more. Configurations stay.
    void cleanup(std::chrono::seconds idle);

    // Keys holding a bucket of the class (diagnostics and tests).
    std::size_t bucket_count(Rate rate);

private:
    // Heterogeneous lookup: string_view keys find std::string entries without allocating.
    struct StringHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    template <class V>
    using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

    // A class's configuration and buckets sit together: `allow` indexes the
    // class and makes one lookup for the key.
    struct Category {
        RateLimitConfig config;
        StringMap<Bucket> buckets;
    };

    OwnerThread owner{"rate limiter"};
    std::array<Category, RATE_CLASS_COUNT> categories;  // indexed by Rate
    TimeSource now;
};

}  // namespace orvane::server
