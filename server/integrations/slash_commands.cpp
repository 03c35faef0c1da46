// Slash commands registered by bot sessions, as far as the core needs them:
// a departing session takes its commands and invocations with it.
#include "common/protocol/webhook_records.h"
#include "server/net/connection_manager.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"

namespace orvane::server {

void OrvaneServer::drop_slash_commands_for(ClientSession& session) {
    bool removed = false;
    for (auto it = slash_commands.begin(); it != slash_commands.end();) {
        if (it->second.session_id == session.id) {
            it = slash_commands.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    std::erase_if(pending_invocations, [&](const auto& entry) {
        return entry.second.invoker_session_id == session.id || entry.second.bot_session_id == session.id;
    });
    if (removed) send_slash_commands(nullptr);
}

void OrvaneServer::send_slash_commands(ClientSession* session) {
    SlashCommandList list;
    for (const auto& [name, c] : slash_commands)
        list.commands.push_back(SlashCommandDef{c.name, c.description, c.usage, c.user_id, c.username});
    if (session) reply(*this, *session, MessageType::SlashCommandList, list);
    else to_sessions(*this, MessageType::SlashCommandList, list);
}

}  // namespace orvane::server
