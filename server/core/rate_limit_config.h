// Settings of one rate-limit category: a token bucket refilled at `rate`
// tokens per second and holding at most `burst` tokens.
#pragma once

namespace orvane::server {

struct RateLimitConfig {
    double rate = 0;   // tokens per second
    double burst = 0;  // bucket size, also the content of a new bucket

    bool operator==(const RateLimitConfig&) const = default;
};

}  // namespace orvane::server
