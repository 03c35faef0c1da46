// Every iteration runs exactly once, on whichever thread, and run() returns
// only once all of them are done.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "common/fork_join.h"

using orvane::ForkJoin;

TEST(ForkJoin, EachIterationRunsOnceAndAllAreDoneOnReturn) {
    // Zero, one and three helpers are each run with n of 0, 1, values on either side of
    // ForkJoin::RUN, and 1000, twenty rounds apiece, so a lost or doubled iteration shows up under
    // varying timing.
    for (unsigned helpers : {0u, 1u, 3u}) {
        ForkJoin crew(helpers);
        for (size_t n : {size_t{0}, size_t{1}, ForkJoin::RUN, ForkJoin::RUN + 1, size_t{1000}}) {
            for (int round = 0; round < 20; ++round) {
                // Fresh counters each round, atomic because iterations may run on several threads
                // at once.
                std::vector<std::atomic<int>> hits(n);
                crew.run(n, [&hits](size_t i) { hits[i].fetch_add(1); });
                for (size_t i = 0; i < n; ++i)
                    ASSERT_EQ(hits[i].load(), 1) << helpers << " helpers, n " << n << ", item " << i;
            }
        }
    }
}

TEST(ForkJoin, HelpersShareALongRun) {
    ForkJoin crew(3);
    std::mutex m;
    std::set<std::thread::id> seen;
    crew.run(4000, [&](size_t) {
        // Each iteration sleeps so the run lasts long enough for helpers to take work; the calling
        // thread must be among those seen, so it takes part too.
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        std::lock_guard lock(m);
        seen.insert(std::this_thread::get_id());
    });
    EXPECT_GT(seen.size(), 1u);
    EXPECT_TRUE(seen.contains(std::this_thread::get_id()));
}
