// Direct-message conversations and delivery. Until they are built, each decodes its
// request and drops it without an answer.
#include "common/protocol/dm_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_dm_conversation_create(ClientSession&, BinaryReader& reader) { decode_and_drop<DmConversationCreate>(reader); }
void OrvaneServer::handle_dm_conversation_list(ClientSession&) {}
void OrvaneServer::handle_dm_send(ClientSession&, BinaryReader& reader) { decode_and_drop<DmSend>(reader); }
void OrvaneServer::handle_dm_ack(ClientSession&, BinaryReader& reader) { decode_and_drop<DmAck>(reader); }
void OrvaneServer::handle_dm_conversation_pin(ClientSession&, BinaryReader& reader) { decode_and_drop<DmConversationPin>(reader); }

}  // namespace orvane::server
