// Thread lifecycle: create, list, delete, subscribe, mute and archive. Until they are
// built, each decodes its request and drops it without an answer.
#include "common/protocol/thread_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_thread_create(ClientSession&, BinaryReader& reader) { decode_and_drop<ThreadCreateRequest>(reader); }
void OrvaneServer::handle_thread_list_request(ClientSession&, BinaryReader& reader) { decode_and_drop<ThreadListRequest>(reader); }
void OrvaneServer::handle_thread_delete(ClientSession&, BinaryReader& reader) { decode_and_drop<ThreadDeleteRequest>(reader); }
void OrvaneServer::handle_thread_subscribe(ClientSession&, BinaryReader& reader) { decode_and_drop<ThreadSubscribeRequest>(reader); }
void OrvaneServer::handle_thread_mute_update(ClientSession&, BinaryReader& reader) { decode_and_drop<ThreadMuteUpdate>(reader); }
void OrvaneServer::handle_thread_archive(ClientSession&, BinaryReader& reader) { decode_and_drop<ThreadArchiveRequest>(reader); }

}  // namespace orvane::server
