// The online-user list and status updates. Until they are built, each decodes its
// request and drops it without an answer.
#include "common/protocol/presence_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_user_list_request(ClientSession&) {}
void OrvaneServer::handle_user_status_update(ClientSession&, BinaryReader& reader) { decode_and_drop<UserStatusUpdate>(reader); }

}  // namespace orvane::server
