/*
 * Tests a thread pool whose jobs run on its worker threads while each job's completion waits until
 * the owning thread calls drain. A submission counts toward the in-flight bound from submit until
 * its completion is drained, not merely until the job ends, and submit refuses work at that bound.
 * wait_idle waits for jobs but runs no completion, so the tests follow the order submit,
 * wait_idle, drain. A Gate holds a job on its worker at a chosen moment, which fixes what is
 * running and what is queued. The tests also cover throwing jobs, submit_for's id and result,
 * thread counts and destruction with work pending.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/work_pool.h"

using namespace orvane;

namespace {

// A door that jobs wait at until the test opens it.
class Gate {
public:
    // Setting the flag under the lock before notifying means a thread checking open_ at that
    // moment cannot miss the wake-up.
    void open() {
        {
            std::lock_guard<std::mutex> lock(m_);
            open_ = true;
        }
        cv_.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> lock(m_);
        // The predicate rechecks open_, so a spurious wake-up lets nothing through and a pass
        // after open returns at once.
        cv_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    // Never reset: once opened, the gate stays open.
    bool open_ = false;
};

}  // namespace

TEST(WorkPool, RefusesAtTheBoundUntilCompletionsAreDrained) {
    // One worker and a bound of two submissions in flight.
    WorkPool pool(1, 2);
    Gate gate;
    std::atomic<int> jobs_run{0};
    // A plain int suffices because completions run only inside drain on this thread, while
    // jobs_run is written by the worker.
    int completions_run = 0;

    // One job running (held at the gate) and one queued fill the bound.
    ASSERT_TRUE(pool.submit([&] { gate.pass(); ++jobs_run; }, [&] { ++completions_run; }));
    // The gated job holds the only worker, so this one waits in the queue.
    ASSERT_TRUE(pool.submit([&] { ++jobs_run; }, [&] { ++completions_run; }));
    bool refused_ran = false;
    // Both lambdas set one flag, so the final check proves neither part of the refused submission
    // ever ran.
    EXPECT_FALSE(pool.submit([&] { refused_ran = true; }, [&] { refused_ran = true; }));
    EXPECT_EQ(pool.in_flight(), 2u);

    // Finished jobs still count until their completions are drained.
    gate.open();
    pool.wait_idle();
    EXPECT_EQ(jobs_run, 2);
    EXPECT_EQ(completions_run, 0);
    EXPECT_EQ(pool.in_flight(), 2u);
    EXPECT_FALSE(pool.submit([] {}, [] {}));

    // drain runs both completions on this thread, freeing both places under the bound.
    pool.drain();
    EXPECT_EQ(completions_run, 2);
    EXPECT_EQ(pool.in_flight(), 0u);
    EXPECT_TRUE(pool.submit([] {}, [] {}));
    pool.wait_idle();
    // Drained before the test ends so no completion is left pending at destruction.
    pool.drain();
    EXPECT_FALSE(refused_ran);
}

TEST(WorkPool, CompletionRunsOnTheDrainingThreadOnly) {
    WorkPool pool(2, 16);
    const auto main_id = std::this_thread::get_id();
    std::mutex m;
    std::vector<std::thread::id> job_threads;
    std::vector<std::thread::id> completion_threads;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(pool.submit(
            [&] {
                std::lock_guard<std::mutex> lock(m);
                job_threads.push_back(std::this_thread::get_id());
            },
            [&] {
                std::lock_guard<std::mutex> lock(m);
                completion_threads.push_back(std::this_thread::get_id());
            }));
    }
    pool.wait_idle();
    {
        std::lock_guard<std::mutex> lock(m);
        // Checked before drain: a completion here would mean a worker had run it.
        EXPECT_TRUE(completion_threads.empty()) << "a completion ran before drain";
        ASSERT_EQ(job_threads.size(), 4u);
        for (auto id : job_threads) EXPECT_NE(id, main_id);
    }
    pool.drain();
    ASSERT_EQ(completion_threads.size(), 4u);
    // drain calls each completion on its caller, so all four ids match the test thread.
    for (auto id : completion_threads) EXPECT_EQ(id, main_id);
}

TEST(WorkPool, JobsRunConcurrentlyOnSeveralThreads) {
    constexpr int kThreads = 3;
    WorkPool pool(kThreads, 16);
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    std::set<std::thread::id> ids;
    // Counts jobs that saw every job arrive while waiting; with fewer threads than jobs the first
    // would time out and this stays below kThreads.
    std::atomic<int> met_all{0};
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_TRUE(pool.submit(
            [&] {
                std::unique_lock<std::mutex> lock(m);
                ids.insert(std::this_thread::get_id());
                ++arrived;
                // Wakes earlier arrivals to recheck arrived; wait_for releases the mutex so later
                // jobs can enter.
                cv.notify_all();
                // Only reachable when every job is running at once; the
                // timeout merely turns a serial pool into a failure, not a hang.
                if (cv.wait_for(lock, std::chrono::seconds(20), [&] { return arrived == kThreads; }))
                    ++met_all;
            },
            nullptr));
    }
    pool.wait_idle();
    EXPECT_EQ(met_all, kThreads);
    // Three distinct ids show each job held its own worker.
    EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads));
    pool.drain();  // empty completions are skipped
    EXPECT_EQ(pool.in_flight(), 0u);
}

TEST(WorkPool, ThrowingJobIsLoggedAndItsCompletionStillRuns) {
    struct Case {
        const char* name;
        std::function<void()> job;
        std::string log;
    };
    const Case cases[] = {
        {"standard exception", [] { throw std::runtime_error("hash failed"); },
         "[WorkPool] Job threw: hash failed\n"},
        {"other exception", [] { throw 42; }, "[WorkPool] Job threw an unknown exception\n"},
    };
    // One worker serves every case, so the final job shows that thread outlived both throws.
    WorkPool pool(1, 4);
    for (const auto& c : cases) {
        bool completed = false;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(pool.submit(c.job, [&] { completed = true; })) << c.name;
        // Waiting before reading the capture ensures the worker has written the log line.
        pool.wait_idle();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log) << c.name;
        // The completion still runs through drain although its job threw.
        pool.drain();
        EXPECT_TRUE(completed) << c.name;
    }
    // The single thread survived both.
    bool ran = false;
    ASSERT_TRUE(pool.submit([&] { ran = true; }, nullptr));
    pool.wait_idle();
    EXPECT_TRUE(ran);
}

TEST(WorkPool, SubmitForHandsIdAndResultToTheCompletion) {
    WorkPool pool(2, 8);
    std::vector<std::pair<uint32_t, std::string>> got;
    // The job's return value and the given id reach the completion only when drain runs it.
    ASSERT_TRUE(pool.submit_for(uint32_t{7}, [] { return std::string("hashed"); },
                                [&](uint32_t id, std::string r) { got.emplace_back(id, r); }));
    pool.wait_idle();
    pool.drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], std::make_pair(uint32_t{7}, std::string("hashed")));

    // A job that throws leaves a value-initialised result for the completion.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(pool.submit_for(uint32_t{9}, []() -> std::string { throw std::runtime_error("x"); },
                                [&](uint32_t id, std::string r) { got.emplace_back(id, r); }));
    pool.wait_idle();
    // Captured only to keep the log out of test output; its text is checked in the test above.
    testing::internal::GetCapturedStderr();
    pool.drain();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], std::make_pair(uint32_t{9}, std::string()));

    uint64_t void_id = 0;
    // A void job's completion takes only the id; 2^40 shows a 64-bit id passes whole.
    ASSERT_TRUE(pool.submit_for(uint64_t{1} << 40, [] {}, [&](uint64_t id) { void_id = id; }));
    pool.wait_idle();
    pool.drain();
    EXPECT_EQ(void_id, uint64_t{1} << 40);
}

TEST(WorkPool, NonPositiveThreadCountStillStartsOneThread) {
    for (int count : {0, -3}) {
        WorkPool pool(count, 4);
        std::atomic<bool> ran{false};
        ASSERT_TRUE(pool.submit([&] { ran = true; }, nullptr));
        // ran being set after wait_idle shows a worker exists for 0 and -3 alike.
        pool.wait_idle();
        EXPECT_TRUE(ran) << count;
    }
}

TEST(WorkPool, DestructionFinishesRunningJobAndDropsTheRest) {
    // Held in a unique_ptr so reset destroys the pool at a chosen point on this thread.
    auto pool = std::make_unique<WorkPool>(1, 8);
    bool undrained_ran = false;
    ASSERT_TRUE(pool->submit([] {}, [&] { undrained_ran = true; }));
    // This completion is never drained, so undrained_ran stays false only if destruction skips it.
    pool->wait_idle();  // its completion now waits for a drain that never comes

    Gate gate;
    std::atomic<bool> started{false};
    std::atomic<bool> running_finished{false};
    std::atomic<int> queued_ran{0};
    // The gated job keeps the single worker busy so the three below stay queued.
    ASSERT_TRUE(pool->submit([&] { started = true; gate.pass(); running_finished = true; },
                             [&] { undrained_ran = true; }));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(pool->submit([&] { ++queued_ran; }, [&] { undrained_ran = true; }));
    while (!started) std::this_thread::yield();

    // Opens the gate once the destructor (below, on this thread) has had ample
    // time to raise the stop flag; the thread must then leave instead of
    // taking the queued jobs.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        gate.open();
    });
    // The destructor blocks until the gated job ends, about 200 ms later.
    pool.reset();
    opener.join();

    EXPECT_TRUE(running_finished);
    // Queued jobs are dropped, not run, once destruction begins.
    EXPECT_EQ(queued_ran, 0);
    EXPECT_FALSE(undrained_ran);
}

TEST(WorkPool, GeneralPoolThreadCount) {
    // The cases fit half the hardware count held between 2 and 4, e.g. 6 gives 3 and 16 gives 4.
    const std::pair<unsigned, int> cases[] = {{0, 2}, {1, 2}, {4, 2}, {6, 3}, {8, 4}, {16, 4}};
    for (auto [hardware, want] : cases) EXPECT_EQ(general_pool_threads(hardware), want) << hardware;
}
