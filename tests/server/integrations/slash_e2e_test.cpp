// Slash commands against the real binary over TLS: a bot made administrator
// at the console registers a command, a member invokes it, and the bot's
// private and public answers, a stranger's forged one and the bot's departure
// reach exactly whom they should.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/protocol/shared_records.h"
#include "common/protocol/webhook_records.h"
#include "tests/support/e2e_server.h"
#include "tests/support/test_database.h"

namespace orvane::test {
namespace {

class SlashE2E : public E2eServer {};

// The bot is made administrator through the console, and the test waits for the confirmation line
// before the bot registers anything. Alice and bob then join, which is where their invocations and
// the bot's public post take place.
TEST_F(SlashE2E, InvocationRepliesAndDeparture) {
    E2eMember owner("owner"), bot("bot"), alice("alice"), bob("bob");
    for (E2eMember* m : {&owner, &bot, &alice, &bob}) enter(*m);
    ASSERT_TRUE(server.send_console_line("/makeadmin bot"));
    ASSERT_TRUE(server.wait_for("Granted Admin role to 'bot'"));
    for (E2eMember* m : {&alice, &bob}) join(*m);

    // The command is sent as "/roll", but the list alice receives names it "roll", with the bot's
    // user id attached.
    ASSERT_TRUE(send_record(bot.client, MessageType::SlashCommandRegister,
                            SlashCommandRegister{{{"/roll", "Rolls dice", "[dice]", 0, ""}}}));
    const auto registered = await<SlashCommandRegisterResponse>(bot.client, MessageType::SlashCommandRegisterResponse);
    ASSERT_TRUE(registered && registered->success && registered->rejected.empty());
    const auto lists = all_of<SlashCommandList>(alice, MessageType::SlashCommandList);
    ASSERT_EQ(lists.size(), 1u);
    ASSERT_EQ(lists[0].commands.size(), 1u);
    EXPECT_EQ(lists[0].commands[0].name, "roll");
    EXPECT_EQ(lists[0].commands[0].bot_user_id, bot.id);

    // The arguments are 2001 bytes, and the event delivered to the bot carries only the first
    // 2000.
    ASSERT_TRUE(send_record(alice.client, MessageType::SlashCommandInvoke,
                            SlashCommandInvoke{GENERAL, "roll", std::string(2001, '6')}));
    const auto event = await<SlashCommandEvent>(bot.client, MessageType::SlashCommandEvent);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->user_id, alice.id);
    EXPECT_EQ(event->args, std::string(2000, '6'));

    // Bob answers an invocation that is not his to answer. The checks below expect nothing of it
    // to reach alice or bob.
    ASSERT_TRUE(send_record(bob.client, MessageType::SlashCommandReply,
                            SlashCommandReply{event->invocation_id, "forged", true}));
    // Two private replies followed by a public one show that the invocation stays open after a
    // private reply. Alice receives both private replies in order, then the bot's post.
    for (const char* text : {"first", "second"})
        ASSERT_TRUE(send_record(bot.client, MessageType::SlashCommandReply,
                                SlashCommandReply{event->invocation_id, text, true}));
    ASSERT_TRUE(send_record(bot.client, MessageType::SlashCommandReply,
                            SlashCommandReply{event->invocation_id, "rolled 6", false}));
    const auto to_bob = drain(bob);
    drain(bot);  // the bot's replies are handled before alice's next heartbeat
    const auto frames = drain(alice);
    const auto privately = decode_all<EphemeralMessage>(frames, MessageType::EphemeralMessage);
    ASSERT_EQ(privately.size(), 2u);
    EXPECT_EQ(privately[0].sender, "bot");
    EXPECT_EQ(privately[0].content, "first");
    EXPECT_EQ(privately[1].content, "second");
    const auto posts = decode_all<TextMessageBroadcast>(frames, MessageType::TextMessageBroadcast);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].sender_id, bot.id);
    EXPECT_EQ(posts[0].content, "rolled 6");
    EXPECT_TRUE(decode_all<EphemeralMessage>(to_bob, MessageType::EphemeralMessage).empty());

    // A leading slash is accepted at registration, but not here: "/roll" is unknown, and the
    // server's own answer names it "//roll" and is sent only to alice.
    ASSERT_TRUE(send_record(alice.client, MessageType::SlashCommandInvoke, SlashCommandInvoke{GENERAL, "/roll", ""}));
    const auto unknown = all_of<EphemeralMessage>(alice, MessageType::EphemeralMessage);
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(unknown[0].sender, "Mivra");
    EXPECT_EQ(unknown[0].content, "Unknown command //roll");

    // Closing the bot's connection removes its commands, and alice receives an empty list.
    bot.client.close();
    const auto after = await<SlashCommandList>(alice.client, MessageType::SlashCommandList);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->commands.empty());
}

}  // namespace
}  // namespace orvane::test
