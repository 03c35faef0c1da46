// Friend, block and public-key requests over real loopback sessions, with a
// push provider that records what it is handed.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/protocol/presence_records.h"
#include "server/core/rate_classes.h"
#include "server/core/rate_limiter.h"
#include "server/integrations/push_provider.h"
#include "server/social/friend_manager.h"
#include "tests/server/social/social_live.h"

namespace orvane::server::test {
namespace {

// ask sends a friend request by username as the given peer. Results and notices arrive as frames
// on the sessions involved, and pushes collects what the push provider was handed.
class FriendHandlersTest : public SocialLiveTest {
public:
    void ask(Peer& from, const std::string& to, const std::string& note = "") {
        call(&OrvaneServer::handle_friend_request_send, *from.session, FriendRequestSend{to, note});
    }
};

TEST_F(FriendHandlersTest, AcceptFromSecondDeviceTellsEachSessionItsPart) {
    Peer second = connect();
    ASSERT_NE(second.session, nullptr);
    // Logging a second session in as alice gives her two devices, and both receive the incoming
    // request.
    log_in(second.session->id, account("alice"), "alice");
    ask(bob, "alice", "hi");
    ASSERT_EQ(got<FriendRequestResult>(bob, MessageType::FriendRequestResult).size(), 1u);
    EXPECT_EQ(got<FriendRequestReceived>(alice, MessageType::FriendRequestReceived).size(), 1u);
    EXPECT_EQ(got<FriendRequestReceived>(second, MessageType::FriendRequestReceived).size(), 1u);

    // Accepting from the first device: that session gets only its result, while the second device
    // gets a result and a status update about bob.
    call(&OrvaneServer::handle_friend_request_accept, *alice.session, FriendRequestAccept{account("bob")});
    auto mine = frames(alice);
    auto results = orvane::test::decode_all<FriendRequestResult>(mine, MessageType::FriendRequestResult);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].success);
    EXPECT_EQ(results[0].action, "accept");
    // The accepting session is sent no status update for bob, unlike her other device.
    EXPECT_TRUE(orvane::test::decode_all<FriendStatusUpdate>(mine, MessageType::FriendStatusUpdate).empty());

    auto other = frames(second);
    // The order is checked too: the result frame comes before the status update.
    EXPECT_EQ(types_of(other), (std::vector<uint16_t>{static_cast<uint16_t>(MessageType::FriendRequestResult),
                                                      static_cast<uint16_t>(MessageType::FriendStatusUpdate)}));
    auto other_status = orvane::test::decode_all<FriendStatusUpdate>(other, MessageType::FriendStatusUpdate);
    ASSERT_EQ(other_status.size(), 1u);
    EXPECT_EQ(other_status[0].user_id, account("bob"));
    EXPECT_TRUE(other_status[0].online);

    auto theirs = frames(bob);
    EXPECT_EQ(types_of(theirs), (std::vector<uint16_t>{static_cast<uint16_t>(MessageType::FriendRequestResult),
                                                       static_cast<uint16_t>(MessageType::FriendStatusUpdate)}));
    auto accepted = orvane::test::decode_all<FriendRequestResult>(theirs, MessageType::FriendRequestResult);
    ASSERT_EQ(accepted.size(), 1u);
    // bob, who sent the request, sees action "accepted", while alice's own result says "accept".
    EXPECT_EQ(accepted[0].action, "accepted");
    auto status = orvane::test::decode_all<FriendStatusUpdate>(theirs, MessageType::FriendStatusUpdate);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].user_id, account("alice"));
    EXPECT_TRUE(status[0].online);

    // Both online, so the list says so; nobody was pushed.
    server.handle_friend_list_request(*bob.session);
    auto list = got<FriendListResponse>(bob, MessageType::FriendListResponse);
    ASSERT_EQ(list.size(), 1u);
    ASSERT_EQ(list[0].friends.size(), 1u);
    EXPECT_TRUE(list[0].friends[0].online);
    EXPECT_TRUE(pushes.empty());
}

// One row of the refusal table. setup puts the server in a state, request makes alice's call, and
// action and error are what her single failed result must carry.
struct Refusal {
    const char* name;
    std::function<void(FriendHandlersTest&)> setup;
    std::function<void(FriendHandlersTest&)> request;  // made by alice
    std::string action;
    std::string error;
};

TEST_F(FriendHandlersTest, RefusalsNameTheAction) {
    using T = FriendHandlersTest;
    const std::string lockdown =
        "The server is in lockdown, and new accounts cannot post yet. You can post in 24 hours.";
    auto none = [](T&) {};
    auto ask_bob = [](T& t) { t.ask(t.alice, "bob"); };
    // The gated row sets created_at to now so alice counts as a new account, which lockdown holds
    // back.
    const std::vector<Refusal> table = {
        {"gated", [](T& t) { t.server.config.lockdown = true; t.alice.session->created_at = now_ms(); }, ask_bob,
         "send", lockdown},
        {"unknown name", none, [](T& t) { t.ask(t.alice, "nobody"); }, "send", "User not found"},
        {"self", none, [](T& t) { t.ask(t.alice, "alice"); }, "send", "Cannot add yourself as a friend"},
        {"already friends",
         [](T& t) {
             // bob asks and alice accepts, so the rows already hold a friendship before alice's
             // request.
             t.server.friends->send_request(t.account("bob"), "alice", "");
             t.server.friends->accept_request(t.account("alice"), t.account("bob"));
         },
         ask_bob, "send", "Already friends"},
        {"pending", [](T& t) { t.server.friends->send_request(t.account("alice"), "bob", ""); }, ask_bob, "send",
         "Friend request already pending"},
        {"accept without request", none,
         [](T& t) {
             t.call(&OrvaneServer::handle_friend_request_accept, *t.alice.session, FriendRequestAccept{t.account("bob")});
         },
         "accept", "No pending friend request from this user"},
        // last: the rows above spend tokens of the same bucket
        {"rate limited",
         [](T& t) {
             // Takes tokens from the Friend bucket, keyed by alice's id as text, until allow
             // refuses, so the handler's own check then fails.
             while (t.server.rate_limiter->allow(Rate::Friend, std::to_string(t.account("alice")))) {}
         },
         ask_bob, "send", "Too many friend requests. Please wait."},
    };
    // Each row resets lockdown and friendships and drains both queues, so one row's state cannot
    // reach the next; only the rate bucket carries over.
    for (const Refusal& row : table) {
        SCOPED_TRACE(row.name);
        server.config.lockdown = false;
        exec("DELETE FROM friendships");
        frames(alice);
        frames(bob);
        row.setup(*this);
        row.request(*this);
        auto results = got<FriendRequestResult>(alice, MessageType::FriendRequestResult);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_FALSE(results[0].success);
        EXPECT_EQ(results[0].error, row.error);
        EXPECT_EQ(results[0].action, row.action);
        // bob is told nothing of a refused request.
        EXPECT_TRUE(frames(bob).empty());
    }
}

// Six requests refused under lockdown, then one after it is lifted; the last one succeeding is how
// the test checks that gated calls leave alice's Friend bucket alone.
TEST_F(FriendHandlersTest, GatingCostsNoToken) {
    server.config.lockdown = true;
    alice.session->created_at = now_ms();
    for (int i = 0; i < 6; ++i) ask(alice, "bob");
    server.config.lockdown = false;
    ask(alice, "bob");
    auto results = got<FriendRequestResult>(alice, MessageType::FriendRequestResult);
    ASSERT_EQ(results.size(), 7u);
    EXPECT_TRUE(results.back().success) << results.back().error;
}

// After bob blocks alice, her request reports success, yet no row is stored, bob gets no frame and
// nobody is pushed, so the reply does not show her the block.
TEST_F(FriendHandlersTest, TargetWhoBlocksSeesNothingAndSenderCannotTell) {
    call(&OrvaneServer::handle_user_block_add, *bob.session, UserBlockAdd{account("alice")});
    frames(bob);
    ask(alice, "bob", "hello");
    auto results = got<FriendRequestResult>(alice, MessageType::FriendRequestResult);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].success);
    EXPECT_EQ(results[0].action, "send");
    EXPECT_TRUE(frames(bob).empty());
    EXPECT_EQ(rows("SELECT COUNT(*) FROM friendships"), 0);
    EXPECT_TRUE(pushes.empty());
}

// 141 ASCII bytes are cut to 140. In the second note the two-byte é would take bytes 140 and 141,
// so the cut falls before it and leaves 139.
TEST_F(FriendHandlersTest, NoteIsCutAt140BytesOnACharacterBoundary) {
    const uint32_t carol = account("carol");
    const uint32_t dave = account("dave");
    ask(alice, "carol", std::string(141, 'n'));
    ask(alice, "dave", std::string(139, 'n') + "\xC3\xA9");  // é straddles the limit
    // Casting to BLOB makes length() count bytes rather than characters.
    EXPECT_EQ(rows("SELECT length(CAST(note AS BLOB)) FROM friendships WHERE friend_id = " + std::to_string(carol)), 140);
    EXPECT_EQ(rows("SELECT length(CAST(note AS BLOB)) FROM friendships WHERE friend_id = " + std::to_string(dave)), 139);
}

// carol has an account but no session, so she gets a push; bob is connected and gets the request
// as a frame instead.
TEST_F(FriendHandlersTest, OfflineTargetIsPushedOnlineOneIsNot) {
    const uint32_t carol = account("carol");
    ask(alice, "carol", "hi");
    ask(alice, "bob", "hi");
    auto received = got<FriendRequestReceived>(bob, MessageType::FriendRequestReceived);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].from_user_id, account("alice"));
    EXPECT_EQ(received[0].from_username, "alice");
    EXPECT_EQ(received[0].note, "hi");
    ASSERT_EQ(pushes.size(), 1u);
    const PushNotification& p = pushes[0];
    EXPECT_EQ(p.user_id, carol);
    EXPECT_EQ(p.title, "alice");
    EXPECT_EQ(p.body, "Sent you a friend request");
    EXPECT_EQ(p.category, "friend_request");
    EXPECT_EQ(p.channel_id, 0u);
    EXPECT_EQ(p.badge, 1u);
    // The push data carries only the sender's id, as text.
    EXPECT_EQ(p.data, (std::map<std::string, std::string>{{"from_user_id", std::to_string(account("alice"))}}));
}

// Decline and remove each answer alice with their own action. bob, who sent the request, hears
// nothing, and the pending row is gone.
TEST_F(FriendHandlersTest, DeclineAndRemoveAnswerTheCallerOnly) {
    ask(bob, "alice");
    frames(bob);
    frames(alice);
    call(&OrvaneServer::handle_friend_request_decline, *alice.session, FriendRequestDecline{account("bob")});
    call(&OrvaneServer::handle_friend_remove, *alice.session, FriendRemove{account("bob")});
    auto results = got<FriendRequestResult>(alice, MessageType::FriendRequestResult);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].action, "decline");
    EXPECT_EQ(results[1].action, "remove");
    EXPECT_TRUE(results[0].success && results[1].success);
    EXPECT_TRUE(frames(bob).empty());
    EXPECT_EQ(rows("SELECT COUNT(*) FROM friendships"), 0);
}

TEST_F(FriendHandlersTest, BlocksAnswerTheRequestingSessionWithTheList) {
    const uint32_t me = account("alice");
    // Blocking id 0 or oneself gets no reply at all.
    call(&OrvaneServer::handle_user_block_add, *alice.session, UserBlockAdd{0});
    call(&OrvaneServer::handle_user_block_add, *alice.session, UserBlockAdd{me});
    EXPECT_TRUE(frames(alice).empty());

    // Blocking bob twice still answers twice, each time with a list holding him once.
    call(&OrvaneServer::handle_user_block_add, *alice.session, UserBlockAdd{account("bob")});
    call(&OrvaneServer::handle_user_block_add, *alice.session, UserBlockAdd{account("bob")});
    auto lists = got<UserBlockList>(alice, MessageType::UserBlockList);
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0].blocked_user_ids, std::vector<uint32_t>{account("bob")});
    EXPECT_EQ(lists[1].blocked_user_ids, lists[0].blocked_user_ids);
    EXPECT_TRUE(frames(bob).empty());

    call(&OrvaneServer::handle_user_block_remove, *alice.session, UserBlockRemove{account("bob")});
    lists = got<UserBlockList>(alice, MessageType::UserBlockList);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_TRUE(lists[0].blocked_user_ids.empty());

    // An id with no account stores nothing, and is no database failure.
    testing::internal::CaptureStderr();
    call(&OrvaneServer::handle_user_block_add, *alice.session, UserBlockAdd{4242});
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("[DB]"), std::string::npos);
    lists = got<UserBlockList>(alice, MessageType::UserBlockList);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_TRUE(lists[0].blocked_user_ids.empty());
}

TEST_F(FriendHandlersTest, OnlyA32ByteKeyIsStoredAndAnyoneMayReadIt) {
    // Sizes of 0, 31 and 33 bytes are each refused with the same message; only exactly 32 is
    // accepted.
    for (size_t size : {0u, 31u, 33u}) {
        call(&OrvaneServer::handle_public_key_upload, *alice.session, PublicKeyUpload{std::vector<uint8_t>(size, 7)});
        auto acks = got<PublicKeyUploadAck>(alice, MessageType::PublicKeyUploadAck);
        ASSERT_EQ(acks.size(), 1u) << size;
        EXPECT_FALSE(acks[0].success);
        EXPECT_EQ(acks[0].message, "Public key must be 32 bytes");
    }
    const std::vector<uint8_t> key(32, 9);
    call(&OrvaneServer::handle_public_key_upload, *alice.session, PublicKeyUpload{key});
    auto acks = got<PublicKeyUploadAck>(alice, MessageType::PublicKeyUploadAck);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_TRUE(acks[0].success);
    EXPECT_EQ(acks[0].message, "");

    // bob reads alice's key with no friendship between them. An id with no key still gets a
    // response that echoes the id with an empty key.
    call(&OrvaneServer::handle_public_key_request, *bob.session, PublicKeyRequest{account("alice")});
    call(&OrvaneServer::handle_public_key_request, *bob.session, PublicKeyRequest{9999});
    auto keys = got<PublicKeyResponse>(bob, MessageType::PublicKeyResponse);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].public_key, key);
    EXPECT_EQ(keys[1].user_id, 9999u);
    EXPECT_TRUE(keys[1].public_key.empty());
}

}  // namespace
}  // namespace orvane::server::test
