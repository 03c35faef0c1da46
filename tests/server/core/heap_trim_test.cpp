// When the heap is given back: once, on the first calm window after a burst.
#include <gtest/gtest.h>

#include <vector>

#include "server/core/heap_trim.h"

namespace orvane::server::test {
namespace {

TEST(HeapTrim, TrimsOnceOnTheFirstCalmWindowAfterABurst) {
    constexpr int64_t w = HeapTrim::WINDOW_MS;
    constexpr uint64_t burst = HeapTrim::BURST_BYTES;
    constexpr uint64_t calm = HeapTrim::CALM_BYTES;
    const struct {
        int64_t at_ms;
        uint64_t moved;  // bytes since the start
        bool trim;
    } passes[] = {
        {0, 0, false},
        {w, calm / 2, false},                            // calm, but no burst before it
        {2 * w, calm / 2 + burst, false},                // a burst
        {2 * w + 10, 10 * burst, false},                 // inside the window: not judged yet
        {3 * w + 10, 10 * burst + calm, false},          // tailing off, not yet calm
        {4 * w + 10, 10 * burst + calm + 100, true},     // calm: trim
        {5 * w + 10, 10 * burst + calm + 200, false},    // once per burst
        {6 * w + 10, 12 * burst, false},                 // the next burst
        {7 * w + 10, 12 * burst + 1, true},
    };
    HeapTrim trim;
    for (const auto& p : passes) {
        SCOPED_TRACE(p.at_ms);
        EXPECT_EQ(trim.after_pass(p.at_ms, p.moved), p.trim);
    }
}

}  // namespace
}  // namespace orvane::server::test
