// The steady clock starts at the wall clock, so a timer that starts at 0 is
// due at once even on a machine booted a minute ago (the periodic tasks'
// first run depends on it), and it never goes back.
#include <gtest/gtest.h>

#include "common/clock.h"

namespace orvane {
namespace {

TEST(Clock, SteadyStartsAtTheWallClockAndNeverGoesBack) {
    const int64_t wall = now_ms();
    int64_t last = steady_ms();
    EXPECT_GE(last, wall);
    EXPECT_LT(last - wall, 1000);
    for (int i = 0; i < 100000; ++i) {
        const int64_t next = steady_ms();
        ASSERT_GE(next, last);
        last = next;
    }
}

}  // namespace
}  // namespace orvane
