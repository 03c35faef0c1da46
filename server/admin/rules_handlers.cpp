// Server rules: accepting and setting them. Until they are built, each decodes its
// request and drops it without an answer.
#include "common/protocol/member_admin_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_server_rules_accept(ClientSession&, BinaryReader& reader) { decode_and_drop<ServerRulesAccept>(reader); }
void OrvaneServer::handle_server_rules_set(ClientSession&, BinaryReader& reader) { decode_and_drop<ServerRulesSet>(reader); }

}  // namespace orvane::server
