// Thread messages: send, history, edit, delete, reactions and typing. Until they are
// built, each decodes its request and drops it without an answer.
#include "common/protocol/thread_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_thread_message_send(ClientSession&, BinaryReader& reader) { decode_and_drop<ThreadMessageSend>(reader); }
void OrvaneServer::handle_thread_message_history(ClientSession&, BinaryReader& reader) { decode_and_drop<ThreadMessageHistoryRequest>(reader); }
void OrvaneServer::handle_thread_message_edit(ClientSession&, BinaryReader& reader) { decode_and_drop<ThreadMessageEditRequest>(reader); }
void OrvaneServer::handle_thread_message_delete(ClientSession&, BinaryReader& reader) { decode_and_drop<ThreadMessageDeleteRequest>(reader); }
void OrvaneServer::handle_thread_reaction_add(ClientSession&, BinaryReader&) {}
void OrvaneServer::handle_thread_reaction_remove(ClientSession&, BinaryReader&) {}
void OrvaneServer::handle_thread_typing_start(ClientSession&, BinaryReader& reader) { decode_and_drop<ThreadTypingStart>(reader); }

}  // namespace orvane::server
