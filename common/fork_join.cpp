/*
 * Runs an index loop across a fixed set of helper threads plus the calling thread. run publishes
 * the function, the count and a new generation under the mutex and wakes the helpers; every
 * participant then claims blocks of RUN indices from the shared next_ counter in take_runs until
 * none are left. run returns only after active_ drops to zero, so no helper still uses fn_ once
 * the caller's function goes away.
 */
#include "common/fork_join.h"

#include <algorithm>

namespace orvane {

ForkJoin::ForkJoin(unsigned helpers) {
    threads_.reserve(helpers);
    for (unsigned i = 0; i < helpers; ++i) threads_.emplace_back([this] { helper_loop(); });
}

ForkJoin::~ForkJoin() {
    {
        MutexLock lock(mutex_);
        stopping_ = true;
    }
    start_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void ForkJoin::take_runs() {
    for (;;) {
        size_t begin;
        size_t end;
        const std::function<void(size_t)>* fn;
        {
            MutexLock lock(mutex_);
            // Claiming under the lock hands each index out exactly once, while the function itself
            // runs outside the lock.
            if (next_ >= count_) return;
            begin = next_;
            end = std::min(count_, begin + RUN);
            next_ = end;
            fn = fn_;
        }
        for (size_t i = begin; i < end; ++i) (*fn)(i);
    }
}

void ForkJoin::run(size_t n, const std::function<void(size_t)>& fn) {
    if (n == 0) return;
    // Without helpers, or with work that fits in one block, the calling thread does it all
    // directly.
    if (threads_.empty() || n <= RUN) {
        for (size_t i = 0; i < n; ++i) fn(i);
        return;
    }
    {
        MutexLock lock(mutex_);
        fn_ = &fn;
        count_ = n;
        next_ = 0;
        ++generation_;
    }
    start_.notify_all();
    take_runs();
    // A helper that wakes after the last run was taken stays out, so the
    // wait is only for helpers still working on an item.
    UniqueLock lock(mutex_);
    while (active_ != 0) done_.wait(lock);
    fn_ = nullptr;
    count_ = 0;
}

void ForkJoin::helper_loop() {
    uint64_t seen = 0;
    for (;;) {
        {
            UniqueLock lock(mutex_);
            while (!stopping_ && generation_ == seen) start_.wait(lock);
            if (stopping_) return;
            seen = generation_;
            // A helper woken after all blocks were taken does not count itself as active, so run
            // never waits for it.
            if (next_ >= count_) continue;
            ++active_;
        }
        take_runs();
        bool last;
        {
            MutexLock lock(mutex_);
            last = --active_ == 0;
        }
        if (last) done_.notify_one();
    }
}

unsigned output_helper_threads(unsigned hardware_threads) {
    if (hardware_threads < 4) return 0;
    // Example: 8 hardware threads give min(3, 3) = 3 helpers, 6 give 2, 4 give 1, and fewer than 4
    // give none.
    return std::min(3u, hardware_threads / 2 - 1);
}

}  // namespace orvane
