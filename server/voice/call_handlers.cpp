// Direct calls: start, accept, decline and end. Until they are built, each decodes its
// request and drops it without an answer.
#include "common/protocol/dm_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_dm_call_start(ClientSession&, BinaryReader& reader) { decode_and_drop<DmCallStart>(reader); }
void OrvaneServer::handle_dm_call_accept(ClientSession&, BinaryReader& reader) { decode_and_drop<DmCallAccept>(reader); }
void OrvaneServer::handle_dm_call_decline(ClientSession&, BinaryReader& reader) { decode_and_drop<DmCallDecline>(reader); }
void OrvaneServer::handle_dm_call_end(ClientSession&, BinaryReader& reader) { decode_and_drop<DmCallEnd>(reader); }

}  // namespace orvane::server
