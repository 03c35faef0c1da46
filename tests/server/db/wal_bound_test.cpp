// The write-ahead log stays bounded while a reader keeps snapshots: past
// WAL_RESTART_BYTES the checkpointer asks for a moment between reads and
// empties the log there, never under a reader, while writes go on.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/channels/message_store.h"
#include "server/db/database.h"
#include "server/db/wal_checkpointer.h"
#include "tests/support/test_database.h"

namespace orvane::server::test {
namespace {

constexpr int64_t MiB = int64_t{1} << 20;

class WalBound : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(db.open(path));
        ASSERT_TRUE(db.execute("CREATE TABLE t (b BLOB)"));
    }
    void TearDown() override {
        if (reader) sqlite3_close(reader);
    }

    int64_t wal_bytes() const {
        std::error_code ec;
        const auto size = std::filesystem::file_size(path + "-wal", ec);
        return ec ? 0 : static_cast<int64_t>(size);
    }
    // Commits `mib` MiB in rows of half a MiB, one commit each.
    void write(int64_t mib) {
        for (int64_t i = 0; i < mib * 2; ++i) ASSERT_TRUE(db.execute("INSERT INTO t VALUES (randomblob(524288))"));
    }
    // A second connection reading: its snapshot pins the log until it ends.
    void begin_read() {
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT COUNT(*) FROM t", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    void end_read() { ASSERT_EQ(sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK); }
    template <class Done>
    static bool wait_for(Done done) {
        for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    }

    TempDir dir;
    std::string path = dir.file("wal.db");
    Database db;
    sqlite3* reader = nullptr;
};

TEST_F(WalBound, LogIsEmptiedBetweenReadsAndStaysSmallAsWritesGoOn) {
    std::mutex mutex;
    std::vector<std::function<void()>> asked;  // what a reader thread would run between its jobs
    db.set_between_reads([&](std::function<void()> call) {
        std::lock_guard lock(mutex);
        asked.push_back(std::move(call));
    });
    auto asked_count = [&] {
        std::lock_guard lock(mutex);
        return asked.size();
    };

    begin_read();
    write(72);
    ASSERT_TRUE(wait_for([&] { return asked_count() > 0; }));
    EXPECT_GT(wal_bytes(), WalCheckpointer::WAL_RESTART_BYTES);
    EXPECT_EQ(asked_count(), 1u);  // one request out at a time
    EXPECT_EQ(db.log_restarts(), 0u);

    end_read();
    std::vector<std::function<void()>> calls;
    {
        std::lock_guard lock(mutex);
        calls.swap(asked);
    }
    ASSERT_EQ(calls.size(), 1u);
    // The checkpoint thread may still be copying the log from the last
    // commit: a restart that meets it gives up busy and is tried again, as a
    // later commit would ask.
    ASSERT_TRUE(wait_for([&] {
        if (db.log_restarts() == 0) calls.front()();
        return db.log_restarts() > 0;
    }));
    EXPECT_EQ(db.log_restarts(), 1u);
    EXPECT_LT(wal_bytes(), MiB);

    write(8);  // from the start of the emptied file, not past its old end
    EXPECT_LT(wal_bytes(), 16 * MiB);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM t"), (72 + 8) * 2);
    db.set_between_reads({});
}

// The reader threads hold the long snapshots in the server: the restart asked of
// them runs between their jobs; one that meets a reader still open gives up
// busy and is asked again by a later commit.
TEST_F(WalBound, ReaderThreadsRunTheRestart) {
    MessageStore store(db);
    store.start_read_worker(path, {});
    begin_read();
    write(72);
    EXPECT_GT(wal_bytes(), WalCheckpointer::WAL_RESTART_BYTES);
    end_read();
    // Each commit past the threshold asks again until one gets through.
    ASSERT_TRUE(wait_for([&] {
        write(1);
        return db.log_restarts() > 0;
    }));
    write(8);
    EXPECT_LT(wal_bytes(), 16 * MiB);
    store.stop_read_worker();
}

}  // namespace
}  // namespace orvane::server::test
