// Approval of pending members: approve, deny and the pending list. Until they are
// built, each decodes its request and drops it without an answer.
#include "common/protocol/moderation_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_user_approve(ClientSession&, BinaryReader& reader) { decode_and_drop<UserApproveRequest>(reader); }
void OrvaneServer::handle_user_deny(ClientSession&, BinaryReader& reader) { decode_and_drop<UserDenyRequest>(reader); }
void OrvaneServer::handle_pending_users_list(ClientSession&) {}

}  // namespace orvane::server
