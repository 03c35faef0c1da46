// Slash commands through their handlers over loopback sessions: which names a
// registration accepts, how an invocation reaches the bot and its answers the
// invoker, and what a departing bot takes with it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/clock.h"
#include "common/protocol/channel_records.h"
#include "common/protocol/webhook_records.h"
#include "server/auth/mute_type.h"
#include "server/auth/permissions.h"
#include "server/auth/role_manager.h"
#include "server/channels/channel_manager.h"
#include "server/integrations/slash_commands.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

using orvane::test::decode_all;
using orvane::test::next_record;
using orvane::test::scalar;

class SlashHandlers : public orvane::test::LiveServer {
public:
    // Bot and rival are moderators with REGISTER_COMMANDS, while alice and bob are plain members.
    // Only alice joins the room, so she alone receives public answers there. drain_all discards
    // setup frames so each test reads only its own.
    void SetUp() override {
        LiveServer::SetUp();
        alice = member("alice");
        bob = member("bob");
        bot = moderator("bot", REGISTER_COMMANDS);
        rival = moderator("rival", REGISTER_COMMANDS);
        room = channel("room");
        server.channels->session_join(*alice.session, room);  // sees a public answer
        drain_all();
    }

    // Each definition gets the description "does <name>" and empty or zero values elsewhere.
    static std::vector<SlashCommandDef> defs(const std::vector<std::string>& names) {
        std::vector<SlashCommandDef> out;
        for (const auto& n : names) out.push_back({n, "does " + n, "", 0, ""});
        return out;
    }
    // The handler runs on the caller's session, and the response is read from that caller's own
    // client.
    SlashCommandRegisterResponse register_commands(Peer& who, std::vector<SlashCommandDef> commands) {
        call(&OrvaneServer::handle_slash_register, *who.session, SlashCommandRegister{std::move(commands)});
        return next_record<SlashCommandRegisterResponse>(*who.client, MessageType::SlashCommandRegisterResponse);
    }
    // Names come out in the order commands() iterates. The expectations below list them sorted by
    // name.
    std::vector<std::string> registry() const {
        std::vector<std::string> names;
        for (const auto& [name, c] : server.slash.commands()) names.push_back(name);
        return names;
    }
    // A channel of 0 means the test's room.
    void invoke(Peer& who, const std::string& name, const std::string& args = "", uint32_t ch = 0) {
        call(&OrvaneServer::handle_slash_invoke, *who.session, SlashCommandInvoke{ch ? ch : room, name, args});
    }
    std::vector<SlashCommandEvent> events(Peer& p) {
        return decode_all<SlashCommandEvent>(frames_before_pong(*p.client), MessageType::SlashCommandEvent);
    }
    std::vector<EphemeralMessage> ephemerals(Peer& p) {
        return decode_all<EphemeralMessage>(frames_before_pong(*p.client), MessageType::EphemeralMessage);
    }
    void answer(Peer& who, uint64_t invocation, const std::string& content, bool ephemeral) {
        call(&OrvaneServer::handle_slash_reply, *who.session, SlashCommandReply{invocation, content, ephemeral});
    }

    Peer alice, bob, bot, rival;
    uint32_t room = 0;
};

// Trace of the expected rejections. "/deploy" becomes "deploy". "//x", "Upper", "a b", 33
// characters, "", "dvd", "shrug" and "help" are refused. The second "deploy" is refused because
// "/deploy" already took that name. "helpme", the 32-character name and "ok-now_2" are kept. The
// 150-character description is cut to 100 characters plus "...".
TEST_F(SlashHandlers, RegistrationJudgesEachNameInOrder) {
    const std::string longest(32, 'z');
    std::vector<SlashCommandDef> sent = defs({"/deploy", "//x", "Upper", "a b", std::string(33, 'z'), "", "dvd",
                                              "shrug", "help", "helpme", "deploy", longest, "ok-now_2"});
    sent[0].description = std::string(150, 'd');
    const SlashCommandRegisterResponse got = register_commands(bot, sent);
    EXPECT_TRUE(got.success);
    EXPECT_EQ(got.rejected, (std::vector<std::string>{"//x", "Upper", "a b", std::string(33, 'z'), "", "dvd",
                                                      "shrug", "help", "deploy"}));
    EXPECT_EQ(registry(), (std::vector<std::string>{"deploy", "helpme", "ok-now_2", longest}));
    const auto& deploy = server.slash.commands().at("deploy");
    EXPECT_EQ(deploy.description, std::string(100, 'd') + "...");
    EXPECT_EQ(deploy.user_id, bot.session->user_id);
    EXPECT_EQ(deploy.username, "bot");

    // Everyone hears the list, with the bot's identity filled in.
    const auto lists = decode_all<SlashCommandList>(frames_before_pong(*alice.client), MessageType::SlashCommandList);
    ASSERT_EQ(lists.size(), 1u);
    ASSERT_EQ(lists[0].commands.size(), 4u);
    EXPECT_EQ(lists[0].commands[0].bot_name, "bot");

    // Another session's name is taken; the same session may register it again.
    EXPECT_EQ(register_commands(rival, defs({"deploy", "rollback"})).rejected, std::vector<std::string>{"deploy"});
    EXPECT_TRUE(register_commands(bot, defs({"deploy"})).rejected.empty());
    EXPECT_EQ(registry(), (std::vector<std::string>{"deploy", "rollback"}));
    // An empty set clears the bot's commands, and the list still goes out.
    drain_all();
    EXPECT_TRUE(register_commands(bot, {}).rejected.empty());
    EXPECT_EQ(registry(), std::vector<std::string>{"rollback"});
    EXPECT_EQ(decode_all<SlashCommandList>(frames_before_pong(*alice.client), MessageType::SlashCommandList).size(), 1u);
}

// Without the permission, alice is refused with a message and nothing is stored. The 60 names
// "100" to "159" are kept up to the 50th, "149", and the last ten come back as rejected.
TEST_F(SlashHandlers, RegistrationNeedsTheRightAndStopsAtFifty) {
    const auto refused = register_commands(alice, defs({"mine"}));
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.message, "Registering slash commands needs the Register Commands permission");
    EXPECT_TRUE(server.slash.commands().empty());

    std::vector<std::string> names;
    for (int i = 0; i < 60; ++i) names.push_back(std::to_string(100 + i));
    const auto got = register_commands(bot, defs(names));
    EXPECT_EQ(got.rejected, std::vector<std::string>(names.begin() + 50, names.end()));
    EXPECT_EQ(server.slash.commands().size(), 50u);
    EXPECT_TRUE(server.slash.commands().contains("149"));
}

TEST_F(SlashHandlers, InvocationReachesTheBotAndItsRepliesTheInvoker) {
    register_commands(bot, defs({"roll"}));
    drain_all();
    // 1999 ASCII bytes plus a two-byte character make 2001 bytes. The 2000-byte cut falls inside
    // the character and leaves its first byte alone.
    invoke(alice, "roll", std::string(1999, 'a') + "\xC3\xA9");  // 2001 bytes
    auto got = events(bot);
    ASSERT_EQ(got.size(), 1u);
    const SlashCommandEvent event = got[0];
    EXPECT_EQ(event.channel_id, room);
    EXPECT_EQ(event.user_id, alice.session->user_id);
    EXPECT_EQ(event.username, "alice");
    EXPECT_EQ(event.command, "roll");
    EXPECT_EQ(event.args, std::string(1999, 'a') + "\xC3");  // cut at the byte
    EXPECT_TRUE(frames_before_pong(*alice.client).empty());  // no acknowledgement

    // Only the invocation's own bot is heard, and an empty reply is dropped. Alice therefore
    // receives exactly the "4" and "4 again" replies, in order, from "bot" in the room.
    answer(bob, event.invocation_id, "forged", true);  // not the invocation's bot
    answer(bot, event.invocation_id, "", true);        // empty
    answer(bot, event.invocation_id, "4", true);
    answer(bot, event.invocation_id, "4 again", true);  // still pending
    const auto to_alice = ephemerals(alice);
    ASSERT_EQ(to_alice.size(), 2u);
    EXPECT_EQ(to_alice[0].sender, "bot");
    EXPECT_EQ(to_alice[0].content, "4");
    EXPECT_EQ(to_alice[0].channel_id, room);
    EXPECT_EQ(to_alice[1].content, "4 again");
    EXPECT_TRUE(ephemerals(bob).empty());

    // A public answer is the bot's own post.
    answer(bot, event.invocation_id, "rolled a 4", false);
    const auto post = next_record<TextMessageBroadcast>(*alice.client, MessageType::TextMessageBroadcast);
    EXPECT_EQ(post.content, "rolled a 4");
    EXPECT_EQ(post.sender_id, bot.session->user_id);
}

TEST_F(SlashHandlers, ServerAnswersComeFromMivraOnlyToTheInvoker) {
    register_commands(bot, defs({"roll"}));
    // Alice is added as a member so she has access to the channel. The refusal is expected to be
    // the encrypted-channel message, not an access failure.
    const uint32_t secret = channel("secret", ChannelType::Text, true, true);
    server.channels->add_channel_member(secret, alice.session->user_id);
    drain_all();
    invoke(alice, "/roll");
    invoke(alice, "roll", "", secret);
    auto got = ephemerals(alice);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].sender, "Mivra");
    EXPECT_EQ(got[0].content, "Unknown command //roll");
    EXPECT_EQ(got[1].content, "Bot commands are disabled in encrypted channels.");
    EXPECT_EQ(got[1].channel_id, secret);
    EXPECT_TRUE(ephemerals(bob).empty());
    EXPECT_TRUE(events(bot).empty());
}

// Alice has no access to the hidden channel, and bob is text-muted for 600000 ms (ten minutes).
// Neither invocation gets an answer or reaches the bot, and neither opens a pending invocation.
TEST_F(SlashHandlers, NoAccessOrATextMuteGetsNoAnswer) {
    register_commands(bot, defs({"roll"}));
    const uint32_t hidden = channel("hidden", ChannelType::Text, true);
    drain_all();
    invoke(alice, "roll", "", hidden);
    ASSERT_TRUE(server.roles->set_mute(bob.session->user_id, MuteType::Text, true, alice.session->user_id, now_ms() + 600000, "test"));
    invoke(bob, "roll");
    EXPECT_TRUE(frames_before_pong(*alice.client).empty());
    EXPECT_TRUE(ephemerals(bob).empty());
    EXPECT_TRUE(events(bot).empty());
    EXPECT_TRUE(server.slash.pending().empty());
}

TEST_F(SlashHandlers, APublicReplyPassesThePostingChecks) {
    register_commands(bot, defs({"roll"}));
    // The override is placed on the "mods-bot" role in the room. After it, the bot's public reply
    // is expected to leave no row in messages.
    const int64_t role = scalar(*server.db, "SELECT id FROM roles WHERE name = 'mods-bot'");
    channel_override(room, static_cast<uint32_t>(role), 0, SEND_MESSAGES);
    drain_all();
    invoke(alice, "roll");
    const auto got = events(bot);
    ASSERT_EQ(got.size(), 1u);
    answer(bot, got[0].invocation_id, "not allowed here", false);
    drain_all();
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM messages WHERE content = 'not allowed here'"), 0);
}

// Disconnecting the bot removes "roll" and the invocation addressed to it. The rival's "flip" and
// its invocation remain, and alice receives one updated list.
TEST_F(SlashHandlers, ADepartingBotTakesItsCommandsAndInvocations) {
    register_commands(bot, defs({"roll"}));
    register_commands(rival, defs({"flip"}));
    invoke(alice, "roll");
    invoke(alice, "flip");
    ASSERT_EQ(server.slash.pending().size(), 2u);
    drain_all();
    server.handle_disconnect(*bot.session);
    EXPECT_EQ(registry(), std::vector<std::string>{"flip"});
    ASSERT_EQ(server.slash.pending().size(), 1u);
    EXPECT_EQ(server.slash.pending().begin()->second.bot_session_id, rival.session->id);
    const auto lists = decode_all<SlashCommandList>(frames_before_pong(*alice.client), MessageType::SlashCommandList);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].commands.size(), 1u);
}

TEST_F(SlashHandlers, OldInvocationsExpireAndTheCapDropsTheLowestId) {
    register_commands(bot, defs({"roll"}));
    // Ids 1 to 1001: the first already past its lifetime, the rest half way.
    const int64_t now = now_ms(), ttl = integrations::INVOCATION_TTL_MS;
    // The first invocation is one millisecond past INVOCATION_TTL_MS, and the other 1000 are half
    // way through it.
    server.slash.open_invocation(alice.session->id, bot.session->id, room, now - ttl - 1);
    for (int i = 2; i <= 1001; ++i)
        server.slash.open_invocation(alice.session->id, bot.session->id, room, now - ttl / 2);
    ASSERT_EQ(server.slash.pending().size(), 1001u);
    invoke(alice, "roll");  // expiry leaves 1000, the new one makes 1001
    EXPECT_EQ(server.slash.pending().size(), 1001u);
    EXPECT_FALSE(server.slash.pending().contains(1));
    // The second invocation finds 1001 open, drops the lowest id (2), then adds id 1003. The count
    // stays at 1001.
    invoke(alice, "roll");  // 1001 is over the cap: the lowest goes
    EXPECT_EQ(server.slash.pending().size(), 1001u);
    EXPECT_FALSE(server.slash.pending().contains(2));
    EXPECT_TRUE(server.slash.pending().contains(1003));
}

}  // namespace
}  // namespace orvane::server::test
