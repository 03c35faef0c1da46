// The real binary killed with SIGKILL in the middle of a burst of
// registrations, then started again on the same folder: the database is
// whole, its full-text indexes agree with their tables, and every
// registration the server acknowledged before the kill is still there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/e2e_member.h"
#include "tests/support/test_database.h"

namespace orvane::test {
namespace {


TEST(CrashRecoveryE2E, KillDuringRegistrationsLosesNothingAcknowledged) {
    ServerProcess first;
    ASSERT_TRUE(first.start(loose_limits(first))) << first.output();
    const std::string dir = first.dir().path().string();

    constexpr int WRITERS = 4;
    constexpr int ACKS_BEFORE_KILL = 24;
    std::mutex mutex;
    std::set<std::string> acknowledged;
    std::atomic<int> ack_count{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < WRITERS; ++w) {
        writers.emplace_back([&, w] {
            TestClient c;
            if (!connect(c, first)) return;
            for (int i = 0; !stop && i < 1000; ++i) {
                const std::string name = "crash" + std::to_string(w) + "x" + std::to_string(i);
                auto reg = register_user(c, name, 5000);
                if (!reg) return;  // the server is gone
                if (!reg->success) continue;
                std::lock_guard lock(mutex);
                acknowledged.insert(name);
                ++ack_count;
            }
        });
    }
    for (int waited = 0; ack_count < ACKS_BEFORE_KILL && waited < 30000; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(::kill(first.pid(), SIGKILL), 0);
    stop = true;
    for (auto& t : writers) t.join();
    first.wait_exit(10000);  // reaps it; a killed process has no exit status
    ASSERT_GE(ack_count.load(), ACKS_BEFORE_KILL) << first.output();

    {
        ServerProcess second;
        ASSERT_TRUE(second.start(reuse_folder(first))) << second.output();
        // The first and the last acknowledged names log in on the restarted server.
        for (const std::string& name : {*acknowledged.begin(), *acknowledged.rbegin()}) {
            TestClient c;
            ASSERT_TRUE(connect(c, second));
            auto in = login(c, name);
            ASSERT_TRUE(in) << second.output();
            EXPECT_TRUE(in->success) << name << ": " << in->error;
        }
        EXPECT_EQ(second.stop(), 0) << second.output();
    }

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((dir + "/orvane.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    std::string error;
    EXPECT_EQ(query_column(db, "PRAGMA integrity_check", error), std::vector<std::string>{"ok"}) << error;
    EXPECT_EQ(error, "");
    const auto fts_tables = query_column(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND sql LIKE '%USING fts5%'",
                                  error);
    EXPECT_FALSE(fts_tables.empty());
    for (const std::string& fts : fts_tables) {
        error.clear();
        query_column(db, "INSERT INTO " + fts + "(" + fts + ") VALUES('integrity-check')", error);
        EXPECT_EQ(error, "") << fts;
    }
    error.clear();
    const auto names = query_column(db, "SELECT username FROM users", error);
    EXPECT_EQ(error, "");
    const std::set<std::string> stored(names.begin(), names.end());
    for (const std::string& name : acknowledged) EXPECT_TRUE(stored.count(name)) << name << " was acknowledged but is gone";
    sqlite3_close(db);
}

}  // namespace
}  // namespace orvane::test
