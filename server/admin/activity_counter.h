// Posted messages per second over the last hour, for the health report:
// BUCKETS one-second buckets, each stamped with the second it counts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace orvane::server {

struct ActivityCounter {
    static constexpr size_t BUCKETS = 3600;

    std::array<uint32_t, BUCKETS> counts{};
    std::array<int64_t, BUCKETS> stamps{};  // whole seconds since the epoch
};

}  // namespace orvane::server
