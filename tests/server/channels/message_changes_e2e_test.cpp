// Changes of a posted message against the real binary over TLS: a reaction
// and an edit reach the other members of the channel, and a typing notice
// reaches them but not the typist.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/protocol/channel_records.h"
#include "common/protocol/message_type.h"
#include "common/protocol/moderation_records.h"
#include "common/protocol/profile_records.h"
#include "tests/support/client_records.h"
#include "tests/support/e2e_member.h"
#include "tests/support/server_process.h"

namespace orvane::test {
namespace {

constexpr uint32_t GENERAL = 1;

class MessageChangesE2E : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start(loose_limits(server))) << server.output(); }

    void enter(E2eMember& m) {
        ASSERT_TRUE(orvane::test::enter(m, server));
        ASSERT_TRUE(send_record(m.client, MessageType::ChannelJoin, ChannelJoin{GENERAL}));
        drain(m);
    }
    std::vector<Frame> drain(E2eMember& m) { return frames_until_pong(m.client, ++stamp); }
    template <class Record>
    std::vector<Record> seen(E2eMember& m, MessageType type) {
        return decode_all<Record>(drain(m), type);
    }

    ServerProcess server;
    int64_t stamp = 100;
};

TEST_F(MessageChangesE2E, ReactionEditAndTypingReachTheOtherMembers) {
    E2eMember dana("dana"), alice("alice"), bob("bob");  // dana first: the owner
    for (E2eMember* m : {&dana, &alice, &bob}) enter(*m);

    TextMessageSend post;
    post.channel_id = GENERAL;
    post.content = "first draft";
    ASSERT_TRUE(send_record(alice.client, MessageType::TextMessageSend, post));
    const auto posted = seen<TextMessageBroadcast>(alice, MessageType::TextMessageBroadcast);
    ASSERT_EQ(posted.size(), 1u);
    const uint64_t message = posted[0].message_id;
    drain(bob);
    drain(dana);

    ASSERT_TRUE(send_record(bob.client, MessageType::ReactionAdd, ReactionAdd{message, "thumbs_up"}));
    EXPECT_EQ(seen<ReactionBroadcast>(bob, MessageType::ReactionBroadcast).size(), 1u);
    ASSERT_TRUE(send_record(alice.client, MessageType::MessageEditRequest,
                            MessageEditRequest{GENERAL, message, "final text", {}}));
    const std::vector<Frame> to_alice = drain(alice);
    const auto reactions = decode_all<ReactionBroadcast>(to_alice, MessageType::ReactionBroadcast);
    ASSERT_EQ(reactions.size(), 1u);
    EXPECT_EQ(reactions[0].message_id, message);
    EXPECT_EQ(reactions[0].emoji_id, "thumbs_up");
    EXPECT_EQ(reactions[0].user_id, bob.id);
    EXPECT_EQ(reactions[0].added, 1);
    EXPECT_EQ(decode_all<MessageEditBroadcast>(to_alice, MessageType::MessageEditBroadcast).size(), 1u);
    for (E2eMember* m : {&bob, &dana}) {
        const std::vector<Frame> frames = drain(*m);
        EXPECT_EQ(decode_all<ReactionBroadcast>(frames, MessageType::ReactionBroadcast).size(), m == &dana ? 1u : 0u)
            << m->name;
        const auto edits = decode_all<MessageEditBroadcast>(frames, MessageType::MessageEditBroadcast);
        ASSERT_EQ(edits.size(), 1u) << m->name;
        EXPECT_EQ(edits[0].message_id, message);
        EXPECT_EQ(edits[0].content, "final text");
        EXPECT_GE(edits[0].edited_at, posted[0].timestamp);
    }

    ASSERT_TRUE(send_record(alice.client, MessageType::TypingIndicator, TypingIndicator{GENERAL, 0}));
    EXPECT_TRUE(seen<TypingBroadcast>(alice, MessageType::TypingBroadcast).empty());
    for (E2eMember* m : {&bob, &dana}) {
        const auto typing = seen<TypingBroadcast>(*m, MessageType::TypingBroadcast);
        ASSERT_EQ(typing.size(), 1u) << m->name;
        EXPECT_EQ(typing[0].user_id, alice.id);
        EXPECT_EQ(typing[0].username, "alice");
    }
}

}  // namespace
}  // namespace orvane::test
