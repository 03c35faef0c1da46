#include "server/core/rate_limiter.h"

#include <algorithm>
#include <utility>

namespace orvane::server {

RateLimiter::RateLimiter() : RateLimiter([] { return Clock::now(); }) {}

RateLimiter::RateLimiter(TimeSource now) : now(std::move(now)) {}

void RateLimiter::set_config(Rate rate, RateLimitConfig config) {
    owner.check();
    categories[static_cast<std::size_t>(rate)].config = config;
}

bool RateLimiter::take(Rate rate, std::string_view key, double cost) {
    owner.check();
    Category& cat = categories[static_cast<std::size_t>(rate)];
    const RateLimitConfig& config = cat.config;

    const Clock::time_point t = now();
    auto& buckets = cat.buckets;
    auto it = buckets.find(key);
    if (it == buckets.end()) it = buckets.emplace(std::string(key), Bucket{}).first;
    Bucket& b = it->second;

    if (b.is_new) {
        b.is_new = false;
        b.tokens = config.burst;
        b.last_refill = t;
    }
    // A clock that steps back (only an injected one can) adds nothing.
    const double elapsed = std::max(0.0, std::chrono::duration<double>(t - b.last_refill).count());
    b.tokens = std::min(config.burst, b.tokens + config.rate * elapsed);
    b.last_refill = t;

    // A bucket that can hold a whole token pays for a larger cost when full.
    const bool full = config.burst >= 1 && b.tokens >= config.burst;
    if (b.tokens < cost && !full) return false;
    b.tokens -= cost;
    return true;
}

void RateLimiter::cleanup(std::chrono::seconds idle) {
    owner.check();
    const Clock::time_point t = now();
    for (Category& cat : categories) {
        std::erase_if(cat.buckets, [&](const auto& entry) { return t - entry.second.last_refill >= idle; });
        // Give the memory of an emptied map back rather than keep its bucket array.
        if (cat.buckets.empty()) cat.buckets = {};
    }
}

std::size_t RateLimiter::bucket_count(Rate rate) {
    owner.check();
    return categories[static_cast<std::size_t>(rate)].buckets.size();
}

}  // namespace orvane::server
