// Bounded pool of worker threads for slow, self-contained work.
//
// A job runs on a pool thread on data it owns (copies made at submission); its
// completion runs later on the thread that calls `drain` (the main loop), in
// the order the jobs finished. A job counts against the bound from `submit`
// until `drain` has taken its completion; at the bound `submit` refuses at once.
//
// Thread rules: `submit` and `drain` are called from the main thread only.
// Completions must find their context again by id (a session may be gone by
// the time the completion runs): capture ids, never references or pointers to
// sessions. `submit_for` makes that the shape of the call.
//
// Destruction stops the workers after the jobs they are running; queued jobs
// and undrained completions are dropped without running.
//
// `on_finished`, when given, runs on the pool thread each time a completion
// is posted (outside the pool's lock), so the draining thread can wake at once
// instead of at its next time-out. It must be cheap and must not throw.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/mutex.h"

namespace orvane {

class WorkPool {
public:
    using Task = std::function<void()>;

    struct Job {
        Task job;         // runs on a pool thread; may be empty
        Task completion;  // runs inside `drain`; may be empty
    };

    // Starts max(thread_count, 1) threads. `max_pending` bounds outstanding work.
    WorkPool(int thread_count, uint64_t max_pending, Task on_finished = {});
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    // False (both callables dropped, nothing queued) when outstanding work has
    // reached the bound.
    bool submit(Task job, Task completion);

    // Runs `job` on a pool thread and, at a later drain, `completion(id, result)`
    // with what the job returned. When the job throws, the completion still runs
    // and receives a value-initialised result, so the result type must be
    // default-constructible. A job returning void gives `completion(id)`.
    template <class Id, class JobFn, class CompletionFn>
    bool submit_for(Id id, JobFn job, CompletionFn completion);

    // Main thread: runs the completions of every job finished so far, each
    // handed to `around` when given, which must run it once (the context a
    // completion runs in, such as the cause its output is held under).
    void drain(const std::function<void(const Task&)>& around = {});
    // Blocks until no job is queued or running (completions may still wait).
    void wait_idle();
    // Queued + running jobs + completions not yet drained.
    uint64_t in_flight() const;

private:
    void worker_loop();
    uint64_t outstanding() const REQUIRES(mutex) { return queue.size() + running + completions.size(); }

    const uint64_t max_pending;
    const Task on_finished;  // set before the threads start, never changed
    mutable Mutex mutex;
    CondVar work_cv;
    CondVar idle_cv;
    bool stop GUARDED_BY(mutex) = false;
    std::deque<Job> queue GUARDED_BY(mutex);
    std::vector<Task> completions GUARDED_BY(mutex);  // in the order the jobs finished
    uint64_t running GUARDED_BY(mutex) = 0;
    std::vector<std::thread> threads;
};

// Threads of the general pool: half the hardware threads, held within 2..4.
// 0 means the platform could not tell, which gives 2.
int general_pool_threads(unsigned hardware_threads);

template <class Id, class JobFn, class CompletionFn>
bool WorkPool::submit_for(Id id, JobFn job, CompletionFn completion) {
    static_assert(std::is_integral_v<Id> || std::is_enum_v<Id>,
                  "completions find their context again by an id, not by a reference");
    using Result = std::invoke_result_t<JobFn&>;
    if constexpr (std::is_void_v<Result>) {
        return submit(std::move(job), [id, done = std::move(completion)]() mutable { done(id); });
    } else {
        // Shared between the job (writes, pool thread) and the completion (reads,
        // main thread); the pool mutex orders the two.
        auto slot = std::make_shared<Result>();
        return submit([slot, run = std::move(job)]() mutable { *slot = run(); },
                      [slot, id, done = std::move(completion)]() mutable {
                          done(id, std::move(*slot));
                      });
    }
}

}  // namespace orvane
