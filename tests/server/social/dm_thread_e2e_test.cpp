// Direct-message threads against the real binary over TLS: alice and bob
// share a conversation, carol is outside it. Thread messages
// are stored, but only as the ciphertext the clients made.
#include <gtest/gtest.h>

#include <chrono>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/crypto/aes_gcm.h"
#include "common/crypto/random.h"
#include "common/protocol/dm_records.h"
#include "common/protocol/dm_thread_records.h"
#include "common/protocol/message_type.h"
#include "common/protocol/presence_records.h"
#include "tests/support/client_records.h"
#include "tests/support/e2e_member.h"
#include "tests/support/e2e_server.h"
#include "tests/support/server_process.h"
#include "tests/support/test_client.h"

namespace orvane::test {
namespace {

using Member = E2eMember;

class DmThreadE2E : public E2eServer {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(E2eServer::SetUp());
        for (Member* m : everyone()) enter(*m);
        // The online list is paced: the one showing the last login may reach
        // the earlier members a little later, and must not land among a
        // test's own frames.
        for (Member* m : {&alice, &bob}) {
            auto list = await<UserListResponse>(m->client, MessageType::UserListResponse);
            while (list && list->users.size() < everyone().size())
                list = await<UserListResponse>(m->client, MessageType::UserListResponse);
            ASSERT_TRUE(list) << "no online list with everyone for " << m->name;
        }
        ASSERT_TRUE(send_record(alice.client, MessageType::FriendRequestSend, FriendRequestSend{bob.name, ""}));
        drain(alice);
        ASSERT_TRUE(send_record(bob.client, MessageType::FriendRequestAccept, FriendRequestAccept{alice.id}));
        drain(bob);
        ASSERT_TRUE(send_record(alice.client, MessageType::DmConversationCreate, DmConversationCreate{{bob.id}, {}}));
        auto created = all_of<DmConversationCreated>(alice, MessageType::DmConversationCreated);
        ASSERT_EQ(created.size(), 1u);
        ASSERT_TRUE(created[0].success) << created[0].message;
        conversation = created[0].conversation_id;
        for (Member* m : everyone()) drain(*m);
    }

    std::vector<Member*> everyone() { return {&alice, &bob, &carol}; }

    // alice opens a thread; its id once every participant heard of it.
    uint64_t open_thread(const std::string& title) {
        EXPECT_TRUE(send_record(alice.client, MessageType::DmThreadCreateRequest,
                                DmThreadCreateRequest{conversation, 42, title}));
        auto to_bob = all_of<DmThreadCreateResponse>(bob, MessageType::DmThreadCreateResponse);
        drain(alice);
        EXPECT_EQ(to_bob.size(), 1u);
        return to_bob.empty() ? 0 : to_bob[0].thread.id;
    }
    // `from` posts; the broadcast each member receives (empty when none).
    std::vector<std::vector<DmThreadMessageBroadcast>> post(Member& from, uint64_t thread,
                                                            const std::vector<uint8_t>& ciphertext) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));  // distinct server times for the pages
        EXPECT_TRUE(send_record(from.client, MessageType::DmThreadMessageSend,
                                DmThreadMessageSend{thread, ciphertext, 0}));
        // The sender's pong first: once it is back the post has been handled,
        // so the others' pongs cannot overtake its broadcast.
        const auto own = all_of<DmThreadMessageBroadcast>(from, MessageType::DmThreadMessageBroadcast);
        std::vector<std::vector<DmThreadMessageBroadcast>> heard;
        for (Member* m : everyone())
            heard.push_back(m == &from ? own : all_of<DmThreadMessageBroadcast>(*m, MessageType::DmThreadMessageBroadcast));
        return heard;
    }
    std::vector<DmThreadMessageBroadcast> history(Member& m, uint64_t thread, int64_t before, uint16_t limit) {
        EXPECT_TRUE(send_record(m.client, MessageType::DmThreadMessageHistoryRequest,
                                DmThreadMessageHistoryRequest{thread, before, limit}));
        // The page comes from the reader thread, maybe after a later pong:
        // wait for it, then make sure no second one follows.
        const auto page = m.client.await_frame(5000, static_cast<uint16_t>(MessageType::DmThreadMessageHistoryResponse));
        EXPECT_TRUE(page);
        EXPECT_TRUE(all_of<DmThreadMessageHistoryResponse>(m, MessageType::DmThreadMessageHistoryResponse).empty());
        return page ? decode<DmThreadMessageHistoryResponse>(*page).messages : std::vector<DmThreadMessageBroadcast>{};
    }

    Member alice{"alice"}, bob{"bob"}, carol{"carol"};
    uint64_t conversation = 0;
};

TEST_F(DmThreadE2E, TitlesCountBytesAndEveryParticipantHearsOfANewThread) {
    const std::string refusal = "Thread title must be 1-128 characters";
    struct Case {
        std::string title;
        bool ok;
    };
    // "é" twice is 2 characters but 4 bytes: 64 of them make 128 bytes.
    std::string accented;
    for (int i = 0; i < 64; ++i) accented += "\xC3\xA9";
    for (const Case& c : {Case{"", false}, Case{"t", true}, Case{std::string(128, 't'), true},
                          Case{std::string(129, 't'), false}, Case{accented, true}, Case{accented + "x", false}}) {
        ASSERT_TRUE(send_record(alice.client, MessageType::DmThreadCreateRequest,
                                DmThreadCreateRequest{conversation, 7, c.title}));
        auto mine = all_of<DmThreadCreateResponse>(alice, MessageType::DmThreadCreateResponse);
        auto bobs = all_of<DmThreadCreateResponse>(bob, MessageType::DmThreadCreateResponse);
        ASSERT_EQ(mine.size(), 1u) << c.title.size();
        EXPECT_EQ(mine[0].success, c.ok) << c.title.size();
        EXPECT_EQ(mine[0].message, c.ok ? "" : refusal);
        ASSERT_EQ(bobs.size(), c.ok ? 1u : 0u) << c.title.size();
        if (!c.ok) {
            EXPECT_EQ(mine[0].thread.id, 0u);
            continue;
        }
        const DmThreadDescriptor& d = bobs[0].thread;
        EXPECT_EQ(d.id, mine[0].thread.id);
        EXPECT_EQ(d.conversation_id, conversation);
        EXPECT_EQ(d.parent_dm_message_id, 7u);
        EXPECT_EQ(d.title, c.title);
        EXPECT_EQ(d.creator_id, alice.id);
        EXPECT_EQ(d.creator_name, "alice");
        EXPECT_EQ(d.created_at, d.last_activity_at);
        EXPECT_EQ(d.message_count, 0u);
    }
    // Outsiders are ignored, whatever they name.
    ASSERT_TRUE(send_record(carol.client, MessageType::DmThreadCreateRequest, DmThreadCreateRequest{conversation, 7, "x"}));
    ASSERT_TRUE(send_record(carol.client, MessageType::DmThreadListRequest, DmThreadListRequest{conversation}));
    for (Member* m : everyone()) EXPECT_TRUE(drain(*m).empty()) << m->name;
}

TEST_F(DmThreadE2E, MessagesListTypingAndDeletion) {
    const uint64_t quiet = open_thread("quiet");
    const uint64_t busy = open_thread("busy");

    // 27 bytes are dropped without a word; 28 are stored and reach both
    // participants, the sender included, with the id the server gave.
    for (const auto& heard : post(alice, busy, std::vector<uint8_t>(27, 0xAB)))
        EXPECT_TRUE(heard.empty());
    const auto heard = post(alice, busy, std::vector<uint8_t>(28, 0xCD));
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(heard[i].size(), 1u) << everyone()[i]->name;
        EXPECT_EQ(heard[i][0].message_id, heard[0][0].message_id);
        EXPECT_EQ(heard[i][0].ciphertext, std::vector<uint8_t>(28, 0xCD));
        EXPECT_EQ(heard[i][0].sender_id, alice.id);
        EXPECT_EQ(heard[i][0].sender_name, "alice");
        EXPECT_EQ(heard[i][0].conversation_id, conversation);
    }
    EXPECT_TRUE(heard[2].empty());  // carol
    post(bob, busy, std::vector<uint8_t>(30, 1));
    EXPECT_TRUE(post(carol, busy, std::vector<uint8_t>(30, 2))[0].empty());  // not a participant

    // The list: most recently active first, with message counts.
    ASSERT_TRUE(send_record(bob.client, MessageType::DmThreadListRequest, DmThreadListRequest{conversation}));
    auto lists = all_of<DmThreadListResponse>(bob, MessageType::DmThreadListResponse);
    ASSERT_EQ(lists.size(), 1u);
    ASSERT_EQ(lists[0].threads.size(), 2u);
    EXPECT_EQ(lists[0].threads[0].id, busy);
    EXPECT_EQ(lists[0].threads[0].message_count, 2u);
    EXPECT_EQ(lists[0].threads[0].creator_name, "alice");
    EXPECT_GT(lists[0].threads[0].last_activity_at, lists[0].threads[0].created_at);
    EXPECT_EQ(lists[0].threads[1].id, quiet);
    EXPECT_EQ(lists[0].threads[1].message_count, 0u);

    // Typing reaches the other participant's sessions only.
    // (The typist's pong first, so bob's cannot overtake the notice.)
    ASSERT_TRUE(send_record(alice.client, MessageType::DmThreadTypingStart, DmThreadTypingStart{busy}));
    EXPECT_TRUE(all_of<DmThreadTypingBroadcast>(alice, MessageType::DmThreadTypingBroadcast).empty());
    auto typing = all_of<DmThreadTypingBroadcast>(bob, MessageType::DmThreadTypingBroadcast);
    ASSERT_EQ(typing.size(), 1u);
    EXPECT_EQ(typing[0].user_id, alice.id);
    EXPECT_EQ(typing[0].username, "alice");
    EXPECT_TRUE(all_of<DmThreadTypingBroadcast>(carol, MessageType::DmThreadTypingBroadcast).empty());

    // Only the creator deletes; the thread's messages go with it.
    ASSERT_TRUE(send_record(bob.client, MessageType::DmThreadDeleteRequest, DmThreadDeleteRequest{busy}));
    for (Member* m : {&bob, &alice, &carol}) EXPECT_TRUE(drain(*m).empty()) << m->name;
    ASSERT_TRUE(send_record(alice.client, MessageType::DmThreadDeleteRequest, DmThreadDeleteRequest{busy}));
    for (Member* m : {&alice, &bob}) {
        auto gone = all_of<DmThreadDeleteBroadcast>(*m, MessageType::DmThreadDeleteBroadcast);
        ASSERT_EQ(gone.size(), 1u) << m->name;
        EXPECT_EQ(gone[0].dm_thread_id, busy);
        EXPECT_EQ(gone[0].conversation_id, conversation);
    }
    ASSERT_TRUE(send_record(bob.client, MessageType::DmThreadMessageHistoryRequest,
                            DmThreadMessageHistoryRequest{busy, 0, 10}));
    EXPECT_TRUE(drain(bob).empty());  // an unknown thread answers nothing
    ASSERT_TRUE(send_record(bob.client, MessageType::DmThreadListRequest, DmThreadListRequest{conversation}));
    lists = all_of<DmThreadListResponse>(bob, MessageType::DmThreadListResponse);
    ASSERT_EQ(lists.size(), 1u);
    ASSERT_EQ(lists[0].threads.size(), 1u);
    EXPECT_EQ(lists[0].threads[0].id, quiet);
}

// The server holds ciphertext only: the canary, sealed by the client with its
// own key, is nowhere in the database, its log or the server's output, and
// history gives the sealed bytes back unchanged.
TEST_F(DmThreadE2E, HistoryPagesAndOnlyCiphertextIsHeld) {
    const uint64_t thread = open_thread("secrets");
    const std::string canary = "canary-plaintext-9b7f3c1e-dm-thread-never-on-the-server";
    std::vector<uint8_t> key(32);
    crypto::random_bytes(key.data(), key.size());
    std::vector<std::vector<uint8_t>> sealed;
    std::vector<DmThreadMessageBroadcast> sent;
    for (int i = 0; i < 5; ++i) {
        const std::string text = canary + "#" + std::to_string(i);
        sealed.push_back(crypto::aes256gcm_encrypt(
            key, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), ""));
        const auto heard = post(i % 2 == 0 ? alice : bob, thread, sealed.back());
        ASSERT_EQ(heard[1].size(), 1u);
        sent.push_back(heard[1][0]);
    }

    const auto whole = history(bob, thread, 0, 100);
    ASSERT_EQ(whole.size(), 5u);
    for (size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(whole[i].ciphertext, sealed[i]) << i;  // oldest first, byte for byte
        EXPECT_EQ(whole[i].message_id, sent[i].message_id);
        EXPECT_EQ(whole[i].timestamp, sent[i].timestamp);
        EXPECT_EQ(whole[i].sender_name, i % 2 == 0 ? "alice" : "bob");
        EXPECT_EQ(whole[i].dm_thread_id, thread);
        EXPECT_EQ(whole[i].conversation_id, conversation);
    }
    struct Case {
        int64_t before;
        uint16_t limit;
        std::vector<size_t> expected;  // indexes into sent
    };
    for (const Case& c : {Case{0, 2, {3, 4}}, Case{sent[3].timestamp, 2, {1, 2}}, Case{sent[3].timestamp, 10, {0, 1, 2}},
                          Case{0, 0, {}}, Case{-5, 1, {4}}}) {
        const auto page = history(alice, thread, c.before, c.limit);
        ASSERT_EQ(page.size(), c.expected.size()) << c.before << "/" << c.limit;
        for (size_t i = 0; i < page.size(); ++i) EXPECT_EQ(page[i].message_id, sent[c.expected[i]].message_id);
    }
    EXPECT_TRUE(history(alice, thread, 0, 0).empty());
    ASSERT_TRUE(send_record(carol.client, MessageType::DmThreadMessageHistoryRequest,
                            DmThreadMessageHistoryRequest{thread, 0, 10}));
    EXPECT_TRUE(drain(carol).empty());

    EXPECT_TRUE(places_holding(server, canary).empty());
    EXPECT_EQ(server.stop(), 0);
    EXPECT_TRUE(places_holding(server, canary).empty());
}

}  // namespace
}  // namespace orvane::test
