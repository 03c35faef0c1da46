// The administrators' member list. Until the handler is built, it decodes its request
// and drops it without an answer.
#include "common/protocol/member_admin_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_admin_member_list(ClientSession&, BinaryReader& reader) { decode_and_drop<AdminMemberListRequest>(reader); }

}  // namespace orvane::server
