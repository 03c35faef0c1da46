// Slash commands registered by bot sessions, as far as the core needs them:
// a departing session takes its commands and invocations with it.
#include "server/integrations/slash_commands.h"

#include <array>
#include <string_view>

#include "common/clock.h"
#include "common/protocol/webhook_records.h"
#include "server/net/connection_manager.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"

namespace orvane::server {
namespace integrations {
namespace {

// Client-side commands; only their names matter here.
struct BuiltinCommand {
    std::string_view name, description, usage;
};
// Names a bot may not register because the client runs them as its own effects; registering
// "matrix", for example, is refused.
constexpr std::array<BuiltinCommand, 7> BUILTIN_COMMANDS{{
    {"confetti", "Celebrate with confetti", ""},
    {"celebrate", "Celebrate with confetti", ""},
    {"fireworks", "Fireworks!", ""},
    {"dvd", "Bouncing DVD logo", ""},
    {"matrix", "Matrix rain", "[seconds]"},
    {"snow", "Let it snow", "[seconds]"},
    {"disco", "Disco lights", "[seconds]"},
}};
// More names refused to bots, checked after the built-ins.
constexpr std::array<std::string_view, 8> RESERVED_COMMAND_NAMES{"help",   "me",   "shrug", "spoiler",
                                                                 "silent", "nick", "giphy", "tableflip"};

// Only lowercase ASCII letters, digits, '-' and '_' pass, so an uppercase letter or a space makes
// a name invalid.
bool name_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; }

}  // namespace

// Strips at most one slash: "/roll" and "roll" both give "roll", while "//roll" gives "/roll",
// which command_name_allowed then refuses. The result views the storage of sent.
std::string_view command_name(std::string_view sent) {
    if (!sent.empty() && sent.front() == '/') sent.remove_prefix(1);
    return sent;
}

bool command_name_allowed(std::string_view name) {
    // The length is checked in bytes before any scan, so a 33-byte name is refused without reading
    // its characters.
    if (name.empty() || name.size() > COMMAND_NAME_MAX) return false;
    for (char c : name)
        if (!name_byte(c)) return false;
    for (const auto& b : BUILTIN_COMMANDS)
        if (b.name == name) return false;
    for (std::string_view r : RESERVED_COMMAND_NAMES)
        if (r == name) return false;
    return true;
}

void send_ephemeral(OrvaneServer& server, ClientSession& session, uint32_t channel_id, const std::string& sender,
                    const std::string& text) {
    reply(server, session, MessageType::EphemeralMessage,
          EphemeralMessage{channel_id, sender, text, static_cast<uint64_t>(now_ms())});
}

}  // namespace integrations

void OrvaneServer::drop_slash_commands_for(ClientSession& session) {
    // The list is broadcast again only when the departing session owned a command. Its pending
    // invocations are cleared in either case.
    if (slash.drop_session(session.id)) send_slash_commands(nullptr);
}

void OrvaneServer::send_slash_commands(ClientSession* session) {
    const SlashCommandList list = slash.listing();
    // A null session broadcasts the listing through to_sessions; otherwise only that session
    // receives it.
    if (session) reply(*this, *session, MessageType::SlashCommandList, list);
    else to_sessions(*this, MessageType::SlashCommandList, list);
}

}  // namespace orvane::server
