// Role administration: list, assign, create, update and delete. Until they are built,
// each decodes its request and drops it without an answer.
#include "common/protocol/moderation_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_role_list_request(ClientSession&) {}
void OrvaneServer::handle_role_assign(ClientSession&, BinaryReader& reader) { decode_and_drop<RoleAssignRequest>(reader); }
void OrvaneServer::handle_role_create(ClientSession&, BinaryReader& reader) { decode_and_drop<RoleCreateRequest>(reader); }
void OrvaneServer::handle_role_update(ClientSession&, BinaryReader& reader) { decode_and_drop<RoleUpdateRequest>(reader); }
void OrvaneServer::handle_role_delete(ClientSession&, BinaryReader& reader) { decode_and_drop<RoleDeleteRequest>(reader); }

}  // namespace orvane::server
