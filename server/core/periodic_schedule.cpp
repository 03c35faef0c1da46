/*
 * Runs each enabled task whose steady timer has passed its interval, in table order, hands every
 * one the same wall-clock reading, then stamps its timer with `steady_now_ms` and counts it.
 */
#include "server/core/periodic_schedule.h"

#include "common/clock.h"

namespace orvane::server {

int run_due_tasks(std::span<const PeriodicTask> tasks, int64_t steady_now_ms) {
    int ran = 0;
    int64_t wall_now_ms = 0;  // read when the first task is due
    for (const PeriodicTask& task : tasks) {
        if (task.enabled && !task.enabled()) continue;
        if (!task_due(steady_now_ms, *task.timer_ms, task.interval_ms())) continue;
        if (ran == 0) wall_now_ms = now_ms();
        task.run(wall_now_ms);
        *task.timer_ms = steady_now_ms;
        ++ran;
    }
    return ran;
}

}  // namespace orvane::server
