// One line per interval for a repeated event, with the count it left unlogged.
#include "server/core/interval_log.h"

#include <gtest/gtest.h>

namespace orvane::server::test {
namespace {

TEST(IntervalLog, FirstEventOfEachIntervalLogsWithTheCountSkipped) {
    IntervalLog log(1000);
    struct Step {
        int64_t now;
        bool due;
        uint64_t unlogged;  // checked when due
    };
    const Step steps[] = {
        {5000, true, 0}, {5001, false, 0}, {5999, false, 0}, {6000, true, 2}, {6500, false, 0}, {9000, true, 1},
    };
    for (const Step& s : steps) {
        uint64_t unlogged = 99;
        EXPECT_EQ(log.due(s.now, unlogged), s.due) << s.now;
        if (s.due) {
            EXPECT_EQ(unlogged, s.unlogged) << s.now;
        }
    }
}

}  // namespace
}  // namespace orvane::server::test
