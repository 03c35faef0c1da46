// The after-commit hand-over: effects registered during a pass's batch run
// after its COMMIT, in order, and never after a rollback (a refusing commit
// hook turns the COMMIT into one); with no batch open they run at once.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "server/db/pass_transaction.h"
#include "server/net/connection_manager.h"
#include "tests/support/live_server.h"
#include "tests/support/test_database.h"

namespace orvane::server::test {
namespace {

class AfterCommit : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(tdb.ready());
        ASSERT_TRUE(db().execute("CREATE TABLE t (v INTEGER)"));
        sqlite3_commit_hook(db().handle(), &AfterCommit::on_commit, this);
    }
    void TearDown() override { sqlite3_commit_hook(db().handle(), nullptr, nullptr); }

    static int on_commit(void* self) {
        auto* t = static_cast<AfterCommit*>(self);
        ++t->commits;
        return t->refuse ? 1 : 0;
    }
    Database& db() { return tdb.db(); }
    void write() { ASSERT_TRUE(db().execute("INSERT INTO t VALUES (1)")); }
    // Registers an effect that logs `name` with the commits seen so far, and
    // whether frames were still held when it ran.
    void effect(const std::string& name) {
        after_commit(db(), [this, name] {
            ran.push_back(name + "@" + std::to_string(commits) + (connections.output_held() ? " held" : ""));
        });
    }

    TestDatabase tdb;
    ConnectionManager connections;
    std::vector<std::string> ran;
    int commits = 0;
    bool refuse = false;
};

TEST_F(AfterCommit, EffectsRunAfterTheCommitInOrderOnce) {
    PassTransaction pass(db(), connections);
    write();
    effect("a");
    effect("b");
    write();
    effect("c");
    EXPECT_TRUE(ran.empty());
    EXPECT_TRUE(pass.commit());
    EXPECT_EQ(ran, (std::vector<std::string>{"a@1", "b@1", "c@1"}));
    EXPECT_TRUE(pass.commit());  // nothing open: nothing runs twice
    EXPECT_EQ(ran.size(), 3u);
}

TEST_F(AfterCommit, RefusedCommitDropsTheEffectsForGood) {
    PassTransaction pass(db(), connections);
    write();
    effect("lost");
    refuse = true;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(pass.commit());
    testing::internal::GetCapturedStderr();
    refuse = false;
    EXPECT_TRUE(ran.empty());

    write();  // the next batch hands over only its own
    effect("kept");
    EXPECT_TRUE(pass.commit());
    EXPECT_EQ(ran, (std::vector<std::string>{"kept@2"}));
}

TEST_F(AfterCommit, WithNoBatchOpenEffectsRunAtOnce) {
    effect("no pass");
    {
        PassTransaction pass(db(), connections);
        effect("nothing written");
        write();
        effect("batch");
        EXPECT_EQ(ran, (std::vector<std::string>{"no pass@0", "nothing written@0"}));
    }  // the pass's end commits
    EXPECT_EQ(ran.back(), "batch@1");
    effect("after the pass");
    EXPECT_EQ(ran.back(), "after the pass@1");
}

// An effect registering another: without a write it has no batch to wait for
// and runs inside its parent; after a write it waits for that batch, which the
// same commit call commits, so no batch is left open.
TEST_F(AfterCommit, EffectsRegisteredByEffects) {
    PassTransaction pass(db(), connections);
    write();
    after_commit(db(), [this] {
        ran.push_back("outer");
        effect("nested");
    });
    effect("plain");
    after_commit(db(), [this] {
        write();
        effect("after its own write");
    });
    EXPECT_TRUE(pass.commit());
    EXPECT_EQ(ran, (std::vector<std::string>{"outer", "nested@1", "plain@1", "after its own write@2"}));
    EXPECT_FALSE(pass.open());
    EXPECT_FALSE(db().in_transaction());
    EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM t"), 2);
}

}  // namespace
}  // namespace orvane::server::test

namespace orvane::server::test {
namespace {

// The connection manager commits before its wait: an effect of the pass's
// batch leaves there, before the pass's own commit.
class AfterCommitLive : public LiveServer {};

TEST_F(AfterCommitLive, TheConnectionManagersCommitHandsOver) {
    Peer ann = member("ann");
    ASSERT_TRUE(ann.session);
    PassTransaction pass(*server.db, *server.connections);
    ASSERT_TRUE(server.db->execute("CREATE TABLE t (v INTEGER)"));
    bool ran = false;
    after_commit(*server.db, [&] { ran = true; });
    EXPECT_FALSE(ran);
    server.connections->poll(0, {}, {});
    EXPECT_TRUE(ran);
    EXPECT_FALSE(pass.open());
}

}  // namespace
}  // namespace orvane::server::test
