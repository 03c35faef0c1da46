// Reactions and read receipts in a direct conversation of alice and bob, over
// loopback sessions: alice has a second device; carol is not in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/protocol/dm_records.h"
#include "server/auth/auth_manager.h"
#include "server/social/dm_login_sync.h"
#include "server/social/dm_relay.h"
#include "tests/server/social/social_live.h"

namespace orvane::server::test {
namespace {

// Loopback fixture for reactions and read receipts. Alice has two sessions, and carol is connected
// but outside the conversation. The conversation is made directly through dm_relay, so no creation
// permission or limiter applies.
class DmReactionsTest : public SocialLiveTest {
public:
    void SetUp() override {
        SocialLiveTest::SetUp();
        a = account("alice");
        b = account("bob");
        second = connect();
        log_in(second.session->id, a, "alice");
        carol = member("carol");
        const auto made = server.dm_relay->create_conversation(a, {b}, {});
        ASSERT_TRUE(made.success) << made.error;
        conversation = made.conversation_id;
    }

    // Each helper calls its handler with the fixture's conversation, from the given peer's
    // session.
    void add(Peer& p, uint64_t message, const std::string& emoji) {
        call(&OrvaneServer::handle_dm_reaction_add, *p.session, DmReactionAdd{conversation, message, emoji});
    }
    void remove(Peer& p, uint64_t message, const std::string& emoji) {
        call(&OrvaneServer::handle_dm_reaction_remove, *p.session, DmReactionRemove{conversation, message, emoji});
    }
    void receipt(Peer& p, uint64_t message) {
        call(&OrvaneServer::handle_dm_read_receipt, *p.session, DmReadReceipt{conversation, message});
    }
    std::vector<DmReactionBroadcast> reactions(Peer& p) { return got<DmReactionBroadcast>(p, MessageType::DmReactionBroadcast); }
    std::vector<DmReadReceiptSync> receipts(Peer& p) { return got<DmReadReceiptSync>(p, MessageType::DmReadReceiptSync); }
    int64_t reaction_rows() { return rows("SELECT COUNT(*) FROM dm_message_reactions"); }
    // Alice's stored read position, read directly from the receipts table.
    int64_t stored_position() {
        return rows("SELECT last_read_msg FROM dm_read_receipts WHERE user_id = " + std::to_string(a));
    }

    uint32_t a = 0, b = 0;
    uint64_t conversation = 0;
    Peer second, carol;
};

TEST_F(DmReactionsTest, EveryChangeReachesEveryDeviceOfBothParticipants) {
    // The second, repeated addition keeps one row and is still told.
    for (int i = 0; i < 2; ++i) {
        add(alice, 40, "heart");
        // The broadcast reaches every device of both participants, including the session that
        // added it.
        for (Peer* p : {&alice, &second, &bob}) {
            auto got = reactions(*p);
            ASSERT_EQ(got.size(), 1u) << "addition " << i;
            EXPECT_EQ(got[0].conversation_id, conversation);
            EXPECT_EQ(got[0].message_id, 40u);
            EXPECT_EQ(got[0].emoji_id, "heart");
            EXPECT_EQ(got[0].user_id, a);
            EXPECT_EQ(got[0].username, "alice");
            EXPECT_EQ(got[0].added, 1);
        }
    }
    EXPECT_EQ(reaction_rows(), 1);
    // The reaction row is keyed to this conversation's id.
    EXPECT_EQ(rows("SELECT conversation_id FROM dm_message_reactions"), static_cast<int64_t>(conversation));

    // Bob can only take back his own: alice's stays, yet the removal is told.
    remove(bob, 40, "heart");
    EXPECT_EQ(reaction_rows(), 1);
    for (Peer* p : {&alice, &bob}) {
        auto got = reactions(*p);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].user_id, b);
        EXPECT_EQ(got[0].added, 0);
    }
    remove(alice, 40, "heart");
    EXPECT_EQ(reaction_rows(), 0);
    EXPECT_EQ(reactions(bob).size(), 1u);
    // Carol is outside the conversation and gets no reaction traffic.
    EXPECT_TRUE(frames(carol).empty());
}

TEST_F(DmReactionsTest, AdditionTakesBuiltInOrCustomIdsWhileRemovalTakesAny) {
    struct Row {
        std::string emoji;
        bool accepted;
    };
    // Built-in names and "custom:" followed by a non-empty name are accepted. Case is significant,
    // a trailing space fails, and an empty id fails.
    const std::vector<Row> table = {
        {"thumbs_up", true}, {"sunglasses", true}, {"custom:", false}, {"custom:party_parrot", true},
        {"custom", false},   {"Heart", false},     {"heart ", false},  {"", false},
        {"Custom:x", false},
    };
    uint64_t message = 1;
    // Each row uses a new message id, so the row count for that id reflects only this row's
    // addition.
    for (const Row& row : table) {
        SCOPED_TRACE(row.emoji);
        add(alice, message, row.emoji);
        EXPECT_EQ(reactions(bob).size(), row.accepted ? 1u : 0u);
        EXPECT_EQ(rows("SELECT COUNT(*) FROM dm_message_reactions WHERE dm_message_id = " + std::to_string(message)),
                  row.accepted ? 1 : 0);
        remove(alice, message, row.emoji);
        EXPECT_EQ(reactions(bob).size(), 1u) << "removal does not look at the id";
        ++message;
    }
    EXPECT_EQ(reaction_rows(), 0);
}

// Carol sends a reaction, a removal, and a receipt. None of them is broadcast or stored.
TEST_F(DmReactionsTest, OutsidersAreIgnored) {
    add(carol, 1, "heart");
    remove(carol, 1, "heart");
    receipt(carol, 1);
    for (Peer* p : {&alice, &bob, &carol}) EXPECT_TRUE(frames(*p).empty());
    EXPECT_EQ(reaction_rows(), 0);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM dm_read_receipts"), 0);
}

TEST_F(DmReactionsTest, ReceiptsGrowSendTheRequestedIdAndSkipTheSender) {
    receipt(alice, 10);
    EXPECT_TRUE(receipts(alice).empty()) << "the sending session hears nothing back";
    for (Peer* p : {&second, &bob}) {
        auto got = receipts(*p);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].conversation_id, conversation);
        EXPECT_EQ(got[0].user_id, a);
        EXPECT_EQ(got[0].last_read_message_id, 10u);
    }
    EXPECT_EQ(stored_position(), 10);

    // An older id is still forwarded as requested (5). The stored position stays at 10, so the
    // store only moves forward.
    receipt(alice, 5);
    auto older = receipts(bob);
    ASSERT_EQ(older.size(), 1u);
    EXPECT_EQ(older[0].last_read_message_id, 5u);
    EXPECT_EQ(stored_position(), 10);
    // Discards the second session's copy of the older receipt.
    frames(second);

    // Only exactly "0" turns them off.
    struct Row {
        const char* setting;
        bool on;
    };
    int64_t expected = 10;
    uint64_t message = 20;
    // The trace starts at a stored position of 10. "0" (message 20) turns receipts off: nobody is
    // told and the stored position stays 10. "00", "" and "1" keep them on, moving it to 21, 22
    // and 23.
    for (const Row& row : std::vector<Row>{{"0", false}, {"00", true}, {"", true}, {"1", true}}) {
        SCOPED_TRACE(row.setting);
        ASSERT_TRUE(server.auth->set_user_setting(a, "dm_read_receipts", row.setting));
        receipt(alice, message);
        EXPECT_EQ(receipts(bob).size(), row.on ? 1u : 0u);
        EXPECT_EQ(receipts(second).size(), row.on ? 1u : 0u);
        if (row.on) expected = static_cast<int64_t>(message);
        EXPECT_EQ(stored_position(), expected);
        ++message;
    }
}

// What a device missed comes back at its next login: the reactions on the
// copies still waiting for it, and every participant's read position.
TEST_F(DmReactionsTest, LoginReplayCarriesReactionsAndPositions) {
    // Returns the id of bob's pending copy, and that id is what the reactions and receipts below
    // refer to.
    const uint64_t copy = server.dm_relay->store_pending(conversation, a, b, std::vector<uint8_t>(28, 1), 1);
    ASSERT_NE(copy, 0u);
    add(alice, copy, "fire");
    add(bob, copy, "fire");
    add(alice, copy, "custom:wave");
    receipt(alice, copy);
    receipt(bob, copy - 1);
    // Throws away the live broadcasts, so bob's next frames come only from the login replay.
    frames(bob);

    social::send_dm_history_sync(server, *bob.session);
    auto history = got<DmHistorySync>(bob, MessageType::DmHistorySync);
    ASSERT_EQ(history.size(), 1u);
    ASSERT_EQ(history[0].messages.size(), 1u);
    const auto& r = history[0].messages[0].reactions;
    // Reactions come grouped by emoji, each with its users. "custom:wave" comes before "fire",
    // even though fire was added first.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].emoji_id, "custom:wave");
    EXPECT_EQ(r[0].user_ids, std::vector<uint32_t>{a});
    EXPECT_EQ(r[1].emoji_id, "fire");
    EXPECT_EQ(r[1].user_ids, (std::vector<uint32_t>{a, b}));

    // The replay gives one read position per participant, bob's own included. The positions are
    // sorted before comparing, because the test does not fix their order.
    social::send_dm_read_receipts(server, *bob.session);
    std::vector<std::pair<uint32_t, uint64_t>> positions;
    for (const DmReadReceiptSync& s : receipts(bob)) positions.emplace_back(s.user_id, s.last_read_message_id);
    std::sort(positions.begin(), positions.end());
    EXPECT_EQ(positions, (std::vector<std::pair<uint32_t, uint64_t>>{{a, copy}, {b, copy - 1}}));
}

}  // namespace
}  // namespace orvane::server::test
