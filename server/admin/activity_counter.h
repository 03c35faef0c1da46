// Posted messages per second over the last hour, for the health report:
// BUCKETS one-second buckets, each stamped with the second it counts. A bucket
// whose stamp is not the second being counted is stale: it starts again at the
// next post of its slot, and sums leave it out. Main thread only; no lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace orvane::server {

struct ActivityCounter {
    static constexpr size_t BUCKETS = 3600;

    std::array<uint32_t, BUCKETS> counts{};
    std::array<int64_t, BUCKETS> stamps{};  // whole seconds since the epoch

    // Counts `n` posts at `now` (ms). Constant time: on every post.
    void add(int64_t now, uint32_t n) {
        const int64_t s = now / 1000;
        const size_t slot = slot_of(s);
        if (stamps[slot] == s) {
            counts[slot] += n;
        } else {
            stamps[slot] = s;
            counts[slot] = n;
        }
    }

    // Posts of the last `window` seconds up to `now` (ms), its own second
    // included. Buckets stamped later than `now` (the clock went back) are
    // left out.
    uint32_t sum(int64_t now, int64_t window) const {
        const int64_t s = now / 1000;
        const int64_t low = s - window;
        uint32_t total = 0;
        for (size_t i = 0; i < BUCKETS; ++i) {
            if (counts[i] != 0 && stamps[i] > low && stamps[i] <= s) total += counts[i];
        }
        return total;
    }

private:
    static size_t slot_of(int64_t second) {
        const int64_t r = second % static_cast<int64_t>(BUCKETS);
        return static_cast<size_t>(r < 0 ? r + static_cast<int64_t>(BUCKETS) : r);
    }
};

}  // namespace orvane::server
