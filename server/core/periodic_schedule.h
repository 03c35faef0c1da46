// The main loop's timed tasks as data: one table of (timer, interval, enabled,
// task), walked in order once per pass with one reading of the steady clock
// (steady_ms), so setting the wall clock neither delays nor hurries a task.
//
// A task is due when now minus its timer is strictly greater than its
// interval; after it ran its timer becomes now. A disabled task is skipped and
// keeps its timer, so it runs on the first pass after it is enabled again.
// Timers start at 0, so every enabled task runs on the first pass.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace orvane::server {

struct PeriodicTask {
    const char* name;
    int64_t* timer_ms;                     // last run, steady ms
    std::function<int64_t()> interval_ms;  // read at every pass (settings may change)
    std::function<bool()> enabled;         // empty = always
    // Given wall-clock ms (one reading per walk): what a task compares with
    // stored times.
    std::function<void(int64_t wall_now_ms)> run;
};

inline bool task_due(int64_t now_ms, int64_t last_ms, int64_t interval_ms) { return now_ms - last_ms > interval_ms; }

// Runs every enabled, due task in table order at `steady_now_ms`; returns how
// many ran.
int run_due_tasks(std::span<const PeriodicTask> tasks, int64_t steady_now_ms);

}  // namespace orvane::server
