// The list of slash commands registered by bot sessions.
#include "common/protocol/message_type.h"
#include "common/protocol/webhook_records.h"
#include "server/core/connection_manager.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

// Serializes the whole list once and sends the same bytes. A null session means every
// authenticated session; otherwise only that one session gets them.
void OrvaneServer::send_slash_commands(ClientSession* session) {
    SlashCommandList list;
    for (const auto& [name, cmd] : slash_commands)
        list.commands.push_back({cmd.name, cmd.description, cmd.usage, cmd.user_id, cmd.username});
    BinaryWriter w;
    serialize(w, list);
    if (session) {
        send_to(*session, MessageType::SlashCommandList, w);
        return;
    }
    for (ClientSession* s : connections->get_all_sessions()) {
        if (s->authenticated) send_to(*s, MessageType::SlashCommandList, w);
    }
}

}  // namespace orvane::server
