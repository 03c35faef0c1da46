// Direct-message threads. Until they are built, each decodes its request and drops it
// without an answer.
#include "common/protocol/dm_thread_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_dm_thread_create(ClientSession&, BinaryReader& reader) { decode_and_drop<DmThreadCreateRequest>(reader); }
void OrvaneServer::handle_dm_thread_list(ClientSession&, BinaryReader& reader) { decode_and_drop<DmThreadListRequest>(reader); }
void OrvaneServer::handle_dm_thread_delete(ClientSession&, BinaryReader& reader) { decode_and_drop<DmThreadDeleteRequest>(reader); }
void OrvaneServer::handle_dm_thread_message_send(ClientSession&, BinaryReader& reader) { decode_and_drop<DmThreadMessageSend>(reader); }
void OrvaneServer::handle_dm_thread_message_history(ClientSession&, BinaryReader& reader) { decode_and_drop<DmThreadMessageHistoryRequest>(reader); }
void OrvaneServer::handle_dm_thread_typing_start(ClientSession&, BinaryReader& reader) { decode_and_drop<DmThreadTypingStart>(reader); }

}  // namespace orvane::server
