// Direct messages against the real binary over TLS: three friends, a group
// conversation, an offline recipient's copy replayed at every login until it
// is acknowledged, and the plaintext nowhere on the server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/crypto/aes_gcm.h"
#include "common/crypto/random.h"
#include "common/protocol/dm_records.h"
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

// Fixture for the end-to-end direct-message test, which runs the real server binary and drives it
// through TLS clients.
class DmE2E : public E2eServer {};

// Alice befriends bob and carol, makes a group with both, and sends one sealed message while carol
// is offline. Carol's copy must come back at every login until she acknowledges it, and the
// plaintext must never appear on the server.
TEST_F(DmE2E, OfflineCopyIsReplayedUntilAcknowledgedAndOnlyCiphertextIsHeld) {
    Member alice("alice"), bob("bob"), carol("carol");
    // All three enter before any friend request goes out, so every request and acceptance reaches
    // a live session.
    for (Member* m : {&alice, &bob, &carol}) enter(*m);
    for (Member* friend_ : {&bob, &carol}) {
        ASSERT_TRUE(send_record(alice.client, MessageType::FriendRequestSend, FriendRequestSend{friend_->name, ""}));
        drain(alice);
        ASSERT_TRUE(send_record(friend_->client, MessageType::FriendRequestAccept, FriendRequestAccept{alice.id}));
        // Only the last FriendRequestResult the friend received is checked, because the
        // acceptance's own result is the newest record.
        auto results = all_of<FriendRequestResult>(*friend_, MessageType::FriendRequestResult);
        ASSERT_FALSE(results.empty());
        ASSERT_TRUE(results.back().success) << results.back().error;
    }
    // Clears alice's acceptance notices so that the creation reply below is the only
    // DmConversationCreated she holds.
    drain(alice);

    ASSERT_TRUE(send_record(alice.client, MessageType::DmConversationCreate,
                            DmConversationCreate{{bob.id, carol.id}, {{1}, {2}}}));
    auto created = all_of<DmConversationCreated>(alice, MessageType::DmConversationCreated);
    ASSERT_EQ(created.size(), 1u);
    ASSERT_TRUE(created[0].success) << created[0].message;
    const uint64_t group = created[0].conversation_id;
    drain(bob);
    // Closing carol's client makes her offline, so the relay has to keep a copy for her instead of
    // delivering it live.
    carol.client.close();

    const std::string canary = "canary-plaintext-5d21e0a4-never-on-the-server";
    std::vector<uint8_t> key(32);
    crypto::random_bytes(key.data(), key.size());
    // The key is random and never sent, so the server only ever handles sealed bytes.
    const std::vector<uint8_t> sealed =
        crypto::aes256gcm_encrypt(key, std::span(reinterpret_cast<const uint8_t*>(canary.data()), canary.size()), "");
    // The relay rejects content under 28 bytes as unencrypted; the handlers test shows 27 refused
    // and 28 accepted.
    ASSERT_GE(sealed.size(), 28u);
    ASSERT_TRUE(send_record(alice.client, MessageType::DmSend, DmSend{group, sealed, 0, 0, {}}));
    EXPECT_TRUE(all_of<DmDeliver>(alice, MessageType::DmDeliver).empty());  // the sending session hears nothing
    auto to_bob = all_of<DmDeliver>(bob, MessageType::DmDeliver);
    ASSERT_EQ(to_bob.size(), 1u);
    EXPECT_EQ(to_bob[0].encrypted_blob, sealed);
    EXPECT_EQ(to_bob[0].conversation_id, group);

    // Carol's copy comes back at each login until she acknowledges it; bob's
    // acknowledgement of her copy changes nothing.
    uint64_t carols = 0;
    // Two rounds show that an unacknowledged copy is offered again at the next login. Bob
    // acknowledges carol's message id in each round, and that acknowledgement must not remove her
    // copy.
    for (int login_round = 0; login_round < 2; ++login_round) {
        auto sync = decode_all<DmHistorySync>(enter(carol), MessageType::DmHistorySync);
        ASSERT_EQ(sync.size(), 1u);
        ASSERT_EQ(sync[0].messages.size(), 1u);
        EXPECT_EQ(sync[0].messages[0].encrypted_blob, sealed);
        carols = sync[0].messages[0].message_id;
        ASSERT_TRUE(send_record(bob.client, MessageType::DmAck, DmAck{carols}));
        drain(bob);
    }
    ASSERT_TRUE(send_record(carol.client, MessageType::DmAck, DmAck{carols}));
    drain(carol);
    // After carol's own acknowledgement, the next login sends no DmHistorySync record at all, not
    // even an empty one.
    EXPECT_TRUE(decode_all<DmHistorySync>(enter(carol), MessageType::DmHistorySync).empty());

    // The store is searched for the canary while the server runs and again after it stops, so
    // anything written out at shutdown is covered too.
    EXPECT_TRUE(places_holding(server, canary).empty());
    EXPECT_EQ(server.stop(), 0);
    EXPECT_TRUE(places_holding(server, canary).empty());
}

}  // namespace
}  // namespace orvane::test
