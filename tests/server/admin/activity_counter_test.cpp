// The one-hour ring of one-second post counts behind the health report.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "server/admin/activity_counter.h"

namespace orvane::server::test {
namespace {

constexpr int64_t T = 1'700'000'000'000;  // ms, on a whole second

TEST(ActivityCounter, SumsOverTheLastMinuteAndHour) {
    struct Case {
        const char* name;
        std::vector<std::pair<int64_t, uint32_t>> posts;  // (ms, count)
        int64_t now;
        uint32_t minute, hour;
    };
    const std::vector<Case> cases = {
        {"one second accumulates", {{T, 1}, {T + 400, 2}, {T + 999, 3}}, T + 999, 6, 6},
        {"the next second has its own slot", {{T, 1}, {T + 1000, 2}}, T + 1000, 3, 3},
        {"the slot is reused 3600 s later", {{T, 5}, {T + 3600000, 1}}, T + 3600000, 1, 1},
        {"60 s back counts in the hour only", {{T - 60000, 1}}, T, 0, 1},
        {"59 s back counts in both", {{T - 59000, 1}}, T, 1, 1},
        {"3599 s back is the hour's oldest second", {{T - 3599000, 2}}, T, 0, 2},
        {"an hour of silence gives 0", {{T, 4}, {T + 1000, 4}}, T + 3601000, 0, 0},
        {"slots in the future are left out", {{T + 10000, 3}, {T, 1}}, T, 1, 1},
        {"before the epoch", {{-1500, 2}}, -1500, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ActivityCounter counter;
        for (const auto& [at, n] : c.posts) counter.add(at, n);
        EXPECT_EQ(counter.sum(c.now, 60), c.minute);
        EXPECT_EQ(counter.sum(c.now, 3600), c.hour);
    }
}

TEST(ActivityCounter, AReusedSlotStartsAgain) {
    ActivityCounter counter;
    counter.add(T, 7);
    counter.add(T + 3600000, 1);
    const size_t slot = static_cast<size_t>((T / 1000) % 3600);
    EXPECT_EQ(counter.counts[slot], 1u);
    EXPECT_EQ(counter.stamps[slot], T / 1000 + 3600);
}

}  // namespace
}  // namespace orvane::server::test
