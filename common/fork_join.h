// Runs one loop's iterations on the calling thread and a few helper threads
// at once, and returns when every iteration is done: the caller waits, so
// the items may be state that only the caller's thread otherwise touches.
// Iterations are taken in small runs from a shared counter, so a slow item
// does not hold back the rest. Items must be independent of one another.
//
// Thread rules: run() from one thread at a time (the owner's); the helpers
// sleep between runs. The destructor stops and joins them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "common/mutex.h"

namespace orvane {

class ForkJoin {
public:
    // Iterations a thread takes at a time.
    static constexpr size_t RUN = 8;

    explicit ForkJoin(unsigned helpers);
    ~ForkJoin();
    ForkJoin(const ForkJoin&) = delete;
    ForkJoin& operator=(const ForkJoin&) = delete;

    unsigned helpers() const { return static_cast<unsigned>(threads_.size()); }
    // fn(i) for every i in [0, n), in no particular order or thread.
    void run(size_t n, const std::function<void(size_t)>& fn);

private:
    void helper_loop();
    void take_runs();

    Mutex mutex_;
    CondVar start_;
    CondVar done_;
    uint64_t generation_ GUARDED_BY(mutex_) = 0;  // one per run(), so a helper joins each run once
    unsigned active_ GUARDED_BY(mutex_) = 0;      // helpers working on the current run's items
    bool stopping_ GUARDED_BY(mutex_) = false;
    const std::function<void(size_t)>* fn_ GUARDED_BY(mutex_) = nullptr;
    size_t count_ GUARDED_BY(mutex_) = 0;
    size_t next_ GUARDED_BY(mutex_) = 0;  // the next iteration to hand out
    std::vector<std::thread> threads_;
};

// Helpers for the loop's output: none on a small machine, where the loop's
// own thread is better off alone.
unsigned output_helper_threads(unsigned hardware_threads);

}  // namespace orvane
