// Slash commands: register, invoke and reply. A member's invocation goes to
// the bot session that owns the command; the bot answers privately to the
// invoker or posts publicly as any member would. Nothing is stored.
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/protocol/channel_records.h"
#include "common/protocol/webhook_records.h"
#include "common/utf8_cut.h"
#include "server/auth/permissions.h"
#include "server/auth/rights.h"
#include "server/auth/role_manager.h"
#include "server/channels/channel_access.h"
#include "server/channels/channel_manager.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"
#include "server/integrations/slash_commands.h"
#include "server/net/client_session.h"
#include "server/net/connection_manager.h"

namespace orvane::server {
using namespace integrations;

void OrvaneServer::handle_slash_register(ClientSession& session, BinaryReader& reader) {
    SlashCommandRegister request;
    if (!deserialize(reader, request)) return;
    if (!auth::has_server_right(*this, session.user_id, REGISTER_COMMANDS)) {
        reply(*this, session, MessageType::SlashCommandRegisterResponse,
              SlashCommandRegisterResponse{false, "Registering slash commands needs the Register Commands permission",
                                           {}});
        return;
    }
    // A registration replaces the session's whole set.
    std::vector<std::string> rejected =
        slash.replace_commands(session.id, session.user_id, session.username, request.commands);
    reply(*this, session, MessageType::SlashCommandRegisterResponse,
          SlashCommandRegisterResponse{true, "", std::move(rejected)});
    send_slash_commands(nullptr);
}

void OrvaneServer::handle_slash_invoke(ClientSession& session, BinaryReader& reader) {
    SlashCommandInvoke request;
    if (!deserialize(reader, request)) return;
    auto answer = [&](const std::string& text) {
        send_ephemeral(*this, session, request.channel_id, SERVER_SENDER, text);
    };
    if (!rate_limiter->allow(Rate::Slash, std::to_string(session.user_id)))
        return answer("You're using commands too quickly.");
    // Passed on as bytes: the bot may see a split last character.
    if (request.args.size() > COMMAND_ARGS_MAX) request.args.resize(COMMAND_ARGS_MAX);
    const RegisteredCommand* command = slash.find_command(request.command);
    if (!command) return answer("Unknown command /" + excerpt(request.command, COMMAND_NAME_MAX));
    // One who may not post here learns nothing, not even that the bot exists.
    if (!channels::require_channel_access(*this, session, request.channel_id, SEND_MESSAGES) ||
        roles->is_text_muted(session.user_id))
        return;
    if (channels->is_encrypted(request.channel_id)) return answer("Bot commands are disabled in encrypted channels.");
    ClientSession* bot = connections->get_session(command->session_id);
    if (!bot) return answer(command->username + " is offline.");

    const uint64_t id = slash.open_invocation(session.id, bot->id, request.channel_id, now_ms());
    reply(*this, *bot, MessageType::SlashCommandEvent,
          SlashCommandEvent{id, request.channel_id, session.user_id, session.username, request.command,
                            std::move(request.args)});
}

void OrvaneServer::handle_slash_reply(ClientSession& session, BinaryReader& reader) {
    SlashCommandReply request;
    if (!deserialize(reader, request)) return;
    const std::optional<PendingInvocation> invocation = slash.invocation_for_bot(request.invocation_id, session.id);
    if (!invocation) return;
    if (request.content.empty()) return;
    if (request.content.size() > COMMAND_REPLY_MAX) request.content.resize(COMMAND_REPLY_MAX);
    if (request.ephemeral) {
        ClientSession* invoker = connections->get_session(invocation->invoker_session_id);
        if (invoker) send_ephemeral(*this, *invoker, invocation->channel_id, session.username, request.content);
        return;
    }
    // A public answer is an ordinary post by the bot, with every check of one.
    TextMessageSend post;
    post.channel_id = invocation->channel_id;
    post.content = std::move(request.content);
    const BinaryWriter bytes = payload_of(post);
    BinaryReader post_reader(bytes.data());
    handle_text_message(session, post_reader);
}

}  // namespace orvane::server
