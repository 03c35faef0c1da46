#include "common/work_pool.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace orvane {

WorkPool::WorkPool(int thread_count, uint64_t max_pending, Task on_finished)
    : max_pending(max_pending), on_finished(std::move(on_finished)) {
    const int n = std::max(thread_count, 1);
    threads.reserve(n);
    for (int i = 0; i < n; ++i) threads.emplace_back([this] { worker_loop(); });
}

WorkPool::~WorkPool() {
    {
        // Set under the mutex so that no worker misses the wake-up between
        // testing its wait condition and starting to wait.
        MutexLock lock(mutex);
        stop = true;
    }
    work_cv.notify_all();
    for (auto& t : threads) t.join();
    // Queued jobs and undrained completions are dropped with the members.
}

bool WorkPool::submit(Task job, Task completion) {
    {
        MutexLock lock(mutex);
        if (outstanding() >= max_pending) return false;
        queue.push_back(Job{std::move(job), std::move(completion)});
    }
    work_cv.notify_one();
    return true;
}

void WorkPool::drain(const std::function<void(const Task&)>& around) {
    std::vector<Task> ready;
    {
        MutexLock lock(mutex);
        ready.swap(completions);
    }
    for (auto& completion : ready) {
        if (!completion) continue;
        if (around) around(completion);
        else completion();
    }
}

void WorkPool::wait_idle() {
    UniqueLock lock(mutex);
    while (!queue.empty() || running != 0) idle_cv.wait(lock);
}

uint64_t WorkPool::in_flight() const {
    MutexLock lock(mutex);
    return outstanding();
}

void WorkPool::worker_loop() {
    for (;;) {
        Job job;
        {
            UniqueLock lock(mutex);
            while (!stop && queue.empty()) work_cv.wait(lock);
            if (stop) return;  // queued jobs are left for the destructor to drop
            job = std::move(queue.front());
            queue.pop_front();
            ++running;
        }
        if (job.job) {
            try {
                job.job();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "[WorkPool] Job threw: %s\n", e.what());
            } catch (...) {
                std::fprintf(stderr, "[WorkPool] Job threw an unknown exception\n");
            }
        }
        {
            // One step under the mutex: the job never stops counting against the bound.
            MutexLock lock(mutex);
            --running;
            completions.push_back(std::move(job.completion));
        }
        idle_cv.notify_all();
        if (on_finished) on_finished();
    }
}

int general_pool_threads(unsigned hardware_threads) {
    return static_cast<int>(std::clamp(hardware_threads / 2, 2u, 4u));
}

}  // namespace orvane
