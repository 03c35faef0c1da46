// The reader on its own, over a real database file: per-session shares,
// round-robin turns across sessions, the pause between jobs, and one
// snapshot per job.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/channels/read_worker.h"
#include "tests/support/test_database.h"

namespace orvane::server::test {
namespace {

using orvane::test::TestDatabase;
using Lane = ReadWorker::Lane;
using Frames = std::vector<ReadWorker::OutFrame>;

constexpr uint32_t A = 11, B = 22;

class ReadWorkerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tdb.ready()); }

    // A failed assertion may leave a pause waiting: let it go before the
    // worker joins its threads.
    void TearDown() override {
        if (!opened) open();
    }

    // Holds every reader thread off until open() (a pause that waits).
    void hold() {
        auto held = std::make_shared<std::promise<void>>();
        std::future<void> in_pause = held->get_future();
        opened = false;
        worker.pause_between_jobs([held, gate = gate.get_future().share()] {
            held->set_value();
            gate.wait();
        });
        in_pause.wait();
    }
    void open() {
        gate.set_value();
        opened = true;
    }

    // A job that notes its session when it runs and answers one frame.
    ReadWorker::Job noting(uint32_t session) {
        return [this, session](ReadWorker::Reader&) {
            std::lock_guard lock(ran_mutex);
            ran.push_back(session);
            return Frames{{MessageType::HeartbeatPong, BinaryWriter{}}};
        };
    }
    std::vector<uint32_t> ran_order() {
        std::lock_guard lock(ran_mutex);
        return ran;
    }
    void wait_idle() {
        for (int i = 0; i < 5000 && !worker.idle(); ++i) {
            taken += worker.take_results().size();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        taken += worker.take_results().size();
        ASSERT_TRUE(worker.idle());
    }

    TestDatabase tdb;
    ReadWorker worker{tdb.dir().file("test.db"), {}};
    std::promise<void> gate;
    bool opened = true;
    std::mutex ran_mutex;
    std::vector<uint32_t> ran;
    std::size_t taken = 0;
};

TEST_F(ReadWorkerTest, AFloodingSessionTakesTurnsWithTheOthers) {
    for (Lane lane : {Lane::Read, Lane::Search}) {
        SCOPED_TRACE(static_cast<int>(lane));
        const std::size_t share = ReadWorker::LANES[static_cast<std::size_t>(lane)].max_waiting_per_session;
        ran.clear();
        gate = {};
        taken = 0;
        hold();
        std::size_t refused = 0;
        for (int i = 0; i < 40; ++i) refused += worker.submit(lane, A, noting(A)) ? 0 : 1;
        EXPECT_TRUE(worker.submit(lane, B, noting(B)));  // A's flood leaves B its share
        EXPECT_EQ(refused, 40 - share);
        worker.release();
        open();
        wait_idle();

        // B runs after A's first job, before A's last.
        std::vector<uint32_t> want(share, A);
        want.insert(want.begin() + 1, B);
        EXPECT_EQ(ran_order(), want);
        EXPECT_EQ(taken, share + 1);
        // A job that ran frees its place in the share.
        EXPECT_TRUE(worker.submit(lane, A, noting(A)));
        worker.release();
        wait_idle();
    }
}

TEST_F(ReadWorkerTest, ShareCountsHeldAndQueuedJobsPerLane) {
    hold();
    // Held (not yet released) jobs count: the third search of a session is
    // refused, while its reads and another session's searches still fit.
    EXPECT_TRUE(worker.submit(Lane::Search, A, noting(A)));
    EXPECT_TRUE(worker.submit(Lane::Search, A, noting(A)));
    EXPECT_FALSE(worker.submit(Lane::Search, A, noting(A)));
    worker.release();
    EXPECT_FALSE(worker.submit(Lane::Search, A, noting(A)));  // queued count too
    EXPECT_TRUE(worker.submit(Lane::Search, B, noting(B)));
    EXPECT_TRUE(worker.submit(Lane::Read, A, noting(A)));
    worker.release();
    open();
    wait_idle();
    EXPECT_EQ(ran_order().size(), 4u);
}

TEST_F(ReadWorkerTest, UnreleasedJobsWaitAndSilentJobsAnswerNothing) {
    EXPECT_TRUE(worker.submit(Lane::Read, A, noting(A)));
    EXPECT_TRUE(worker.submit(Lane::Read, A, [](ReadWorker::Reader&) { return Frames{}; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(ran_order().empty());
    EXPECT_FALSE(worker.idle());
    worker.release();
    wait_idle();
    EXPECT_EQ(ran_order().size(), 1u);
    EXPECT_EQ(taken, 1u);  // the silent job left no result
}

// The pause waits for a running job, runs before the next, and runs when no
// reader holds a snapshot: a checkpoint that resets the log then succeeds.
TEST_F(ReadWorkerTest, PauseRunsBetweenJobsWithNoSnapshotHeld) {
    Database& db = tdb.db();
    ASSERT_TRUE(db.execute("CREATE TABLE t (v INTEGER)"));
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(db.execute("INSERT INTO t VALUES (1)"));

    std::promise<void> in_job, finish_job;
    std::vector<std::string> order;
    std::mutex order_mutex;
    auto note = [&](std::string what) {
        std::lock_guard lock(order_mutex);
        order.push_back(std::move(what));
    };
    ASSERT_TRUE(worker.submit(Lane::Read, A, [&, done = finish_job.get_future().share()](ReadWorker::Reader& r) {
        auto st = r.db.prepare("SELECT COUNT(*) FROM t");  // the job's snapshot is open
        EXPECT_TRUE(st.step());
        in_job.set_value();
        done.wait();
        note("job");
        return Frames{};
    }));
    std::promise<void> next_ran;
    ASSERT_TRUE(worker.submit(Lane::Search, B, [&](ReadWorker::Reader&) {
        note("next");
        next_ran.set_value();
        return Frames{};
    }));
    worker.release();
    in_job.get_future().wait();
    next_ran.get_future().wait();  // the other lane goes on beside a running job
    int busy = -1, log_frames = -1;
    worker.pause_between_jobs([&] {
        note("pause");
        EXPECT_EQ(sqlite3_wal_checkpoint_v2(db.handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, &log_frames, nullptr),
                  SQLITE_OK);
        busy = 0;
    });
    ASSERT_TRUE(worker.submit(Lane::Search, B, [&](ReadWorker::Reader&) {
        note("after");
        return Frames{};
    }));
    worker.release();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        std::lock_guard lock(order_mutex);
        EXPECT_EQ(std::count(order.begin(), order.end(), "pause"), 0);  // a job still reads
    }
    finish_job.set_value();
    wait_idle();
    EXPECT_EQ(busy, 0);
    EXPECT_EQ(log_frames, 0);  // the log was reset
    std::vector<std::string> tail(order.end() - 3, order.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"job", "pause", "after"}));
}

}  // namespace
}  // namespace orvane::server::test
