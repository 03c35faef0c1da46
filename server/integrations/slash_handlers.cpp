// Slash commands: register, invoke and reply. Until they are built, each decodes its
// request and drops it without an answer.
#include "common/protocol/webhook_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_slash_register(ClientSession&, BinaryReader& reader) { decode_and_drop<SlashCommandRegister>(reader); }
void OrvaneServer::handle_slash_invoke(ClientSession&, BinaryReader& reader) { decode_and_drop<SlashCommandInvoke>(reader); }
void OrvaneServer::handle_slash_reply(ClientSession&, BinaryReader& reader) { decode_and_drop<SlashCommandReply>(reader); }

}  // namespace orvane::server
