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
#include "tests/support/e2e_server.h"
#include "tests/support/server_process.h"

namespace orvane::test {
namespace {

// The fixture adds nothing to E2eServer; the test uses the members it creates.
class MessageChangesE2E : public E2eServer {};

TEST_F(MessageChangesE2E, ReactionEditAndTypingReachTheOtherMembers) {
    E2eMember dana("dana"), alice("alice"), bob("bob");  // dana first: the owner
    // Each member enters and then joins GENERAL, in the order listed.
    for (E2eMember* m : {&dana, &alice, &bob}) {
        enter(*m);
        join(*m);
    }

    TextMessageSend post;
    post.channel_id = GENERAL;
    post.content = "first draft";
    // The sender's own client receives the broadcast, which is where the new message id is read
    // from.
    ASSERT_TRUE(send_record(alice.client, MessageType::TextMessageSend, post));
    const auto posted = all_of<TextMessageBroadcast>(alice, MessageType::TextMessageBroadcast);
    ASSERT_EQ(posted.size(), 1u);
    const uint64_t message = posted[0].message_id;
    // Draining bob and dana discards the post's broadcast, so the checks below see only later
    // frames.
    drain(bob);
    drain(dana);

    ASSERT_TRUE(send_record(bob.client, MessageType::ReactionAdd, ReactionAdd{message, "thumbs_up"}));
    EXPECT_EQ(all_of<ReactionBroadcast>(bob, MessageType::ReactionBroadcast).size(), 1u);
    ASSERT_TRUE(send_record(alice.client, MessageType::MessageEditRequest,
                            MessageEditRequest{GENERAL, message, "final text", {}}));
    // Alice receives both bob's reaction and the broadcast of her own edit.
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
        // The edit time is never earlier than the post's timestamp.
        EXPECT_GE(edits[0].edited_at, posted[0].timestamp);
    }

    ASSERT_TRUE(send_record(alice.client, MessageType::TypingIndicator, TypingIndicator{GENERAL, 0}));
    // The typist receives no typing broadcast, while bob and dana each get one naming alice.
    EXPECT_TRUE(all_of<TypingBroadcast>(alice, MessageType::TypingBroadcast).empty());
    for (E2eMember* m : {&bob, &dana}) {
        const auto typing = all_of<TypingBroadcast>(*m, MessageType::TypingBroadcast);
        ASSERT_EQ(typing.size(), 1u) << m->name;
        EXPECT_EQ(typing[0].user_id, alice.id);
        EXPECT_EQ(typing[0].username, "alice");
    }
}

}  // namespace
}  // namespace orvane::test
