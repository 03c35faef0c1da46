#include "server/core/periodic_schedule.h"

namespace orvane::server {

int run_due_tasks(std::span<const PeriodicTask> tasks, int64_t now_ms) {
    int ran = 0;
    for (const PeriodicTask& task : tasks) {
        if (task.enabled && !task.enabled()) continue;
        if (!task_due(now_ms, *task.timer_ms, task.interval_ms())) continue;
        task.run(now_ms);
        *task.timer_ms = now_ms;
        ++ran;
    }
    return ran;
}

}  // namespace orvane::server
