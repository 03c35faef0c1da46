// Direct-message threads over loopback sessions, for what the end-to-end test
// cannot show: a member with two devices (a second real login replaces the
// first) and inserts that fail. alice and bob share a conversation; carol is
// outside it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/clock.h"
#include "common/protocol/dm_thread_records.h"
#include "server/core/rate_limiter.h"
#include "server/social/dm_relay.h"
#include "tests/server/social/social_live.h"

namespace orvane::server::test {
namespace {

class DmThreadsTest : public SocialLiveTest {
public:
    void SetUp() override {
        SocialLiveTest::SetUp();
        phone = connect();
        log_in(phone.session->id, alice.session->user_id, "alice");
        carol = member("carol");
        const auto made = server.dm_relay->create_conversation(alice.session->user_id, {bob.session->user_id}, {});
        ASSERT_TRUE(made.success) << made.error;
        conversation = made.conversation_id;
        thread = server.dm_relay->create_thread(conversation, 0, "t", alice.session->user_id, now_ms());
        ASSERT_NE(thread, 0u);
    }

    // From now on every insert into `table` fails.
    void refuse_inserts(const std::string& table) {
        const std::string sql = "CREATE TRIGGER refuse_" + table + " BEFORE INSERT ON " + table +
                                " BEGIN SELECT RAISE(ABORT, 'refused'); END";
        ASSERT_TRUE(server.db->execute(sql.c_str()));
    }
    std::vector<Peer*> everyone() { return {&alice, &phone, &bob, &carol}; }

    Peer phone, carol;  // phone: alice's second device
    uint64_t conversation = 0;
    uint64_t thread = 0;
};

TEST_F(DmThreadsTest, PostsReachEveryDeviceAndTypingNoneOfTheTypists) {
    const std::vector<uint8_t> sealed(28, 0x5A);
    call(&OrvaneServer::handle_dm_thread_message_send, *alice.session, DmThreadMessageSend{thread, sealed, 0});
    const int64_t stored = rows("SELECT MAX(id) FROM dm_thread_messages");
    for (Peer* p : everyone()) {
        const auto heard = got<DmThreadMessageBroadcast>(*p, MessageType::DmThreadMessageBroadcast);
        ASSERT_EQ(heard.size(), p == &carol ? 0u : 1u) << p->session->id;
        if (heard.empty()) continue;
        EXPECT_EQ(heard[0].message_id, static_cast<uint64_t>(stored));
        EXPECT_EQ(heard[0].ciphertext, sealed);
    }

    call(&OrvaneServer::handle_dm_thread_typing_start, *alice.session, DmThreadTypingStart{thread});
    for (Peer* p : everyone()) {
        const auto heard = got<DmThreadTypingBroadcast>(*p, MessageType::DmThreadTypingBroadcast);
        EXPECT_EQ(heard.size(), p == &bob ? 1u : 0u) << p->session->id;
    }

    // The token goes before the thread is looked up: an unknown thread spends it.
    server.rate_limiter->set_config(Rate::Typing, {0.001, 1});
    call(&OrvaneServer::handle_dm_thread_typing_start, *bob.session, DmThreadTypingStart{thread + 100});
    call(&OrvaneServer::handle_dm_thread_typing_start, *bob.session, DmThreadTypingStart{thread});
    EXPECT_TRUE(got<DmThreadTypingBroadcast>(alice, MessageType::DmThreadTypingBroadcast).empty());
}

// A failed insert announces no id: the creator is told, a message is counted
// and nothing else happens.
TEST_F(DmThreadsTest, FailedInsertsAnnounceNothing) {
    refuse_inserts("dm_threads");
    call(&OrvaneServer::handle_dm_thread_create, *alice.session, DmThreadCreateRequest{conversation, 0, "new"});
    const auto answers = got<DmThreadCreateResponse>(alice, MessageType::DmThreadCreateResponse);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].success);
    EXPECT_EQ(answers[0].message, "Database error");
    EXPECT_EQ(answers[0].thread.id, 0u);
    for (Peer* p : {&phone, &bob}) EXPECT_TRUE(frames(*p).empty());

    refuse_inserts("dm_thread_messages");
    const uint32_t counted = server.activity.sum(now_ms(), 60);
    call(&OrvaneServer::handle_dm_thread_message_send, *alice.session,
         DmThreadMessageSend{thread, std::vector<uint8_t>(28, 1), 0});
    EXPECT_EQ(server.activity.sum(now_ms(), 60), counted + 1);
    for (Peer* p : everyone()) EXPECT_TRUE(frames(*p).empty()) << p->session->id;
    EXPECT_EQ(rows("SELECT COUNT(*) FROM dm_thread_messages"), 0);
}

}  // namespace
}  // namespace orvane::server::test
