// Audit-log and connection-log requests. Until they are built, each decodes its request
// and drops it without an answer.
#include "common/protocol/moderation_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_audit_log_request(ClientSession&, BinaryReader& reader) { decode_and_drop<AuditLogRequest>(reader); }
void OrvaneServer::handle_connection_log_request(ClientSession&, BinaryReader& reader) { decode_and_drop<ConnectionLogRequest>(reader); }

}  // namespace orvane::server
