// One commit per main-loop pass, seen from the wire: a frame that reports a
// write is not readable on the peer before SQLite's commit hook fires; a
// commit the hook refuses leaves neither the row nor the frame; and many
// writing requests read in one pass share one commit.
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/ioctl.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/crypto/password_hash.h"
#include "common/packet.h"
#include "common/protocol/auth_records.h"
#include "common/protocol/channel_records.h"
#include "common/protocol/moderation_records.h"
#include "common/protocol/presence_records.h"
#include "common/protocol/profile_records.h"
#include "server/channels/message_store.h"
#include "server/channels/read_marker_store.h"
#include "server/auth/account_store.h"
#include "server/auth/permissions.h"
#include "server/net/connection_manager.h"
#include "server/db/failure_tally.h"
#include "server/db/pass_transaction.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

bool readable(const TestClient& c) {
    pollfd p{c.socket(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

int bytes_readable(const TestClient& c) {
    int n = 0;
    return ::ioctl(c.socket(), FIONREAD, &n) == 0 ? n : -1;
}

class PassCommit : public LiveServer {
public:
    void SetUp() override {
        LiveServer::SetUp();
        asking = member("ann");
        other = member("ann");
        ASSERT_TRUE(asking.session && other.session);
        user = asking.session->user_id;
        for (int i = 0; i < 12; ++i) ids.push_back(server.messages->store_message(1, user, "m", now_ms(), 0, 0, 0, ""));
        frames_before_pong(*other.client);  // nothing left to read on the second device
        sqlite3_commit_hook(server.db->handle(), &PassCommit::on_commit, this);
    }
    void TearDown() override { sqlite3_commit_hook(server.db->handle(), nullptr, nullptr); }

    static int on_commit(void* self) {
        auto* t = static_cast<PassCommit*>(self);
        ++t->commits;
        if (readable(*t->other.client)) {
            ++t->readable_at_commit;
            if (t->commits == 1) t->readable_at_first_commit = true;
        }
        t->bytes_at_commit = bytes_readable(*t->other.client);
        return t->refuse ? 1 : 0;
    }
    void mark(uint64_t id) { ASSERT_TRUE(send_record(*asking.client, MessageType::ChannelMarkRead, ChannelMarkRead{1, id})); }
    std::vector<ChannelReadMarkerUpdated> echoes() {
        std::vector<ChannelReadMarkerUpdated> out;
        for (const Frame& f : frames_before_pong(*other.client))
            if (f.type == static_cast<uint16_t>(MessageType::ChannelReadMarkerUpdated))
                out.push_back(decode<ChannelReadMarkerUpdated>(f));
        return out;
    }
    // Passes until the hook has fired `n` times in all (bounded).
    std::string expect_write_free_answers(const std::vector<uint8_t>& write, MessageType caused);
    void pass_until_commits(int n) {
        for (int i = 0; i < 200 && commits < n; ++i) server.run_pass();
    }

    Peer asking, other;
    uint32_t user = 0;
    std::vector<uint64_t> ids;
    int commits = 0;
    int readable_at_commit = 0;
    bool readable_at_first_commit = false;
    int bytes_at_commit = -1;
    bool refuse = false;
};

TEST_F(PassCommit, EchoIsNotReadableBeforeTheCommit) {
    // A frame queued before the pass gives the second device a flush in the
    // middle of the pass, after the request is served and before its commit.
    const std::vector<uint8_t> earlier =
        build_packet(static_cast<uint16_t>(MessageType::HeartbeatPong), encode(HeartbeatPong{1, 2}));
    mark(ids[3]);
    other.session->send_packet(earlier);
    pass_until_commits(1);
    ASSERT_EQ(commits, 1);
    EXPECT_EQ(bytes_at_commit, static_cast<int>(earlier.size()));  // the earlier frame alone
    const auto heard = echoes();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].last_read_message_id, ids[3]);
}

TEST_F(PassCommit, RefusedCommitSendsNothingAndTheNextPassWorks) {
    refuse = true;
    testing::internal::CaptureStderr();
    mark(ids[5]);
    pass_until_commits(1);
    for (int i = 0; i < 3; ++i) server.run_pass();
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(commits, 1);
    refuse = false;

    size_t lines = 0;
    for (size_t at = log.find("[DB] Commit failed"); at != std::string::npos; at = log.find("[DB] Commit failed", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << log;
    EXPECT_EQ(channels::read_marker(*server.db, user, 1), 0u);
    EXPECT_TRUE(echoes().empty());

    mark(ids[6]);
    const auto heard = echoes();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].last_read_message_id, ids[6]);
    EXPECT_EQ(channels::read_marker(*server.db, user, 1), ids[6]);
}

// Three passes, each with a writing request first and then a read and a
// heartbeat: the read and the heartbeat are answered each time, what the
// write caused (`caused` on the second device) never. Returns the log.
std::string PassCommit::expect_write_free_answers(const std::vector<uint8_t>& write, MessageType caused) {
    testing::internal::CaptureStderr();
    auto frame = [](MessageType type, const auto& record) { return build_packet(static_cast<uint16_t>(type), encode(record)); };
    const int before = commits;
    for (int round = 0; round < 3; ++round) {
        std::vector<uint8_t> bytes = write;  // first, so the batch is open while the others are served
        for (const std::vector<uint8_t>& f : {frame(MessageType::PinnedMessagesRequest, PinnedMessagesRequest{1}),
                                              frame(MessageType::HeartbeatPing, HeartbeatPing{900 + round})})
            bytes.insert(bytes.end(), f.begin(), f.end());
        EXPECT_TRUE(asking.client->send_raw(bytes));
        pass_until_commits(before + round + 1);

        int pongs = 0, pinned = 0;
        for (const Frame& f : frames_before_pong(*asking.client)) {
            if (f.type == static_cast<uint16_t>(MessageType::HeartbeatPong) &&
                decode<HeartbeatPong>(f).client_time == 900 + round)
                ++pongs;
            if (f.type == static_cast<uint16_t>(MessageType::PinnedMessagesResponse)) ++pinned;
        }
        EXPECT_EQ(pongs, 1) << "round " << round;
        EXPECT_EQ(pinned, 1) << "round " << round;
        for (const Frame& f : frames_before_pong(*other.client))
            EXPECT_NE(f.type, static_cast<uint16_t>(caused)) << "round " << round;
    }
    return testing::internal::GetCapturedStderr();
}

// A COMMIT that fails, as one does on a full disk (the log is appended at
// commit): every pass fails, and the log says so once, then as a count.
TEST_F(PassCommit, FailedCommitStillAnswersRequestsThatWroteNothing) {
    refuse = true;
    const std::string log = expect_write_free_answers(
        build_packet(static_cast<uint16_t>(MessageType::ChannelMarkRead), encode(ChannelMarkRead{1, ids[4]})),
        MessageType::ChannelReadMarkerUpdated);
    refuse = false;
    EXPECT_EQ(channels::read_marker(*server.db, user, 1), 0u);
    size_t lines = 0;
    for (size_t at = log.find("[DB] Commit failed"); at != std::string::npos; at = log.find("[DB] Commit failed", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << log;
    EXPECT_EQ(server.db->commit_failures().untold(), 2u);  // told as a count when the interval ends
}

// No page left (max_page_count): the post that needs one is refused by its
// own statement, and the pass's other answers go as usual.
TEST_F(PassCommit, FullDiskStillAnswersRequestsThatWroteNothing) {
    const int64_t pages = scalar(*server.db, "PRAGMA page_count");
    ASSERT_TRUE(server.db->execute(("PRAGMA max_page_count=" + std::to_string(pages)).c_str()));
    TextMessageSend post;
    post.channel_id = 1;
    post.content = std::string(4000, 'x');
    expect_write_free_answers(build_packet(static_cast<uint16_t>(MessageType::TextMessageSend), encode(post)),
                              MessageType::TextMessageBroadcast);
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM messages WHERE length(content) = 4000"), 0);
}

// Work finished on the pool is answered as a request is: a completion that
// wrote nothing (a wrong password) keeps its answer when the pass's commit
// fails, one that wrote (the new hash stored) loses it with its write. A
// writing request comes first in the pass, so the batch is open when the
// completion runs.
TEST_F(PassCommit, FailedCommitCutsOnlyCompletionsThatWrote) {
    struct Case {
        const char* current;
        bool answered;
    };
    for (const Case c : {Case{"wrong", true}, Case{"pw-ann", false}}) {
        SCOPED_TRACE(c.current);
        call(&OrvaneServer::handle_password_change, *asking.session, PasswordChangeRequest{c.current, "changed", 0});
        server.work_pool->wait_idle();  // the completion waits for the next pass's drain
        refuse = true;
        testing::internal::CaptureStderr();
        mark(ids[7]);
        pass_until_commits(commits + 1);
        testing::internal::GetCapturedStderr();
        refuse = false;

        const auto answers = decode_all<PasswordChangeResponse>(frames_before_pong(*asking.client),
                                                                MessageType::PasswordChangeResponse);
        ASSERT_EQ(answers.size(), c.answered ? 1u : 0u);
        if (c.answered) {
            EXPECT_EQ(answers[0].message, "Current password is incorrect");
        }
        EXPECT_TRUE(echoes().empty());  // the request's write went, and its echo
        const accounts::Lookup<std::string> stored = accounts::password_hash_of(*server.db, user);
        ASSERT_TRUE(stored.row);
        EXPECT_TRUE(crypto::verify_password("pw-ann", *stored.row));
    }
}

// A console line that reports a write waits for the commit that keeps it: a
// lost batch prints none, the same request kept prints it.
TEST_F(PassCommit, SuccessLinesWaitForTheCommit) {
    Peer mod = moderator("mod", BAN_USERS | CHANGE_NICKNAME);
    const uint32_t by = mod.session->user_id;
    const uint32_t target = account("target");
    struct Case {
        const char* what;
        std::function<bool()> send;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"bio", [&] { return send_record(*mod.client, MessageType::UserBioUpdate, UserBioUpdate{"hello"}); },
         "[Server] User " + std::to_string(by) + " (mod) updated bio\n"},
        {"ban",
         [&] {
             return send_record(*mod.client, MessageType::UserBanRequest, UserBanRequest{target, "spam", 0, false});
         },
         "[Admin] User " + std::to_string(by) + " banned user " + std::to_string(target) + ": spam\n"},
    };
    for (const Case& c : cases) {
        for (const bool lost : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (lost ? ", lost" : ", kept"));
            refuse = lost;
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            ASSERT_TRUE(c.send());
            pass_until_commits(commits + 1);
            std::fflush(stdout);
            const std::string out = testing::internal::GetCapturedStdout();
            testing::internal::GetCapturedStderr();
            EXPECT_EQ(out.find(c.line) != std::string::npos, !lost) << out;
        }
    }
    refuse = false;
}

TEST(FailureTally, FirstAtOnceThenACountPerInterval) {
    FailureTally tally("[DB] Commit failed");
    testing::internal::CaptureStderr();
    tally.failed("disk full", 0);
    tally.failed("disk full", 10);
    tally.failed("disk full", 20);
    tally.tick(FailureTally::INTERVAL_MS - 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[DB] Commit failed: disk full\n");
    testing::internal::CaptureStderr();
    tally.tick(FailureTally::INTERVAL_MS);
    tally.tick(FailureTally::INTERVAL_MS + 5000);  // a quiet interval prints nothing
    tally.failed("disk full", 3 * FailureTally::INTERVAL_MS);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[DB] Commit failed: 2 more in the last 10 s\n"
              "[DB] Commit failed: disk full\n");
}

TEST_F(PassCommit, ManyWritingRequestsInOnePassMakeOneCommit) {
    // Ten forward moves sent in one write, so one pass reads them all.
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 10; ++i) {
        const std::vector<uint8_t> frame =
            build_packet(static_cast<uint16_t>(MessageType::ChannelMarkRead), encode(ChannelMarkRead{1, ids[i]}));
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    ASSERT_TRUE(asking.client->send_raw(bytes));
    // A session's frames are served in one pass unless its 10 ms fairness
    // slice runs out (a sanitizer build on a busy machine); the rest then
    // waits for the next pass, which commits once more. Never one commit a
    // request.
    for (int i = 0; i < 200 && (commits == 0 || channels::read_marker(*server.db, user, 1) != ids[9]); ++i)
        server.run_pass();
    EXPECT_EQ(channels::read_marker(*server.db, user, 1), ids[9]);
    const int commits_for_requests = commits;
    EXPECT_EQ(echoes().size(), 10u);
    EXPECT_GE(commits_for_requests, 1);
    EXPECT_LE(commits_for_requests, 3);
    // A later pass's commit may find the first pass's echoes already out.
    EXPECT_FALSE(readable_at_first_commit);
}

}  // namespace
}  // namespace orvane::server::test

namespace orvane::server::test {
namespace {

// Savepoints inside a pass's batch: a Transaction's commit is only made
// durable by the batch, and one rolled back takes only its own part.
TEST(PassBatch, TransactionsNestInsideTheBatch) {
    TestDatabase tdb;
    ASSERT_TRUE(tdb.ready());
    Database& db = tdb.db();
    ASSERT_TRUE(db.execute("CREATE TABLE t (v INTEGER)"));
    ConnectionManager connections;
    auto count = [&] { return scalar(db, "SELECT COUNT(*) FROM t"); };
    auto refuse = [](void*) { return 1; };
    {
        PassTransaction pass(db, connections);
        {
            Transaction tx(db);
            ASSERT_TRUE(db.execute("INSERT INTO t VALUES (1)"));
            ASSERT_TRUE(tx.commit());
        }
        {
            Transaction tx(db);
            ASSERT_TRUE(db.execute("INSERT INTO t VALUES (2)"));
        }  // rolled back alone
        EXPECT_TRUE(pass.open());
        EXPECT_TRUE(connections.output_held());
        EXPECT_EQ(count(), 1);
        sqlite3_commit_hook(db.handle(), refuse, nullptr);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(pass.commit());
        testing::internal::GetCapturedStderr();
        sqlite3_commit_hook(db.handle(), nullptr, nullptr);
        EXPECT_FALSE(connections.output_held());
        EXPECT_EQ(count(), 0);  // the committed savepoint went with the batch

        ASSERT_TRUE(db.execute("INSERT INTO t VALUES (3)"));  // a new batch
        EXPECT_TRUE(pass.open());
    }  // the pass's end commits it
    EXPECT_EQ(count(), 1);
    EXPECT_FALSE(db.in_transaction());
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (4)"));  // outside a pass: autocommit
    EXPECT_FALSE(db.in_transaction());
}

}  // namespace
}  // namespace orvane::server::test
