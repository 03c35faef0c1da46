// Audit-log and connection-log requests: one page each, newest first. A
// member without the right, or a request that does not decode, gets nothing.
#include "common/protocol/moderation_records.h"
#include "server/admin/log_store.h"
#include "server/auth/permissions.h"
#include "server/auth/rights.h"
#include "server/net/client_session.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"

namespace orvane::server {

// The route carries no mask: the right is tested here, before decoding.
void OrvaneServer::handle_audit_log_request(ClientSession& session, BinaryReader& reader) {
    if (!auth::has_server_right(*this, session.user_id, VIEW_AUDIT_LOG)) return;
    AuditLogRequest request;
    if (!deserialize(reader, request)) return;
    auto page = admin::read_audit_page(*db, request);
    if (!page) return;  // the database layer has said why
    reply(*this, session, MessageType::AuditLogResponse, AuditLogResponse{std::move(*page)});
}

void OrvaneServer::handle_connection_log_request(ClientSession& session, BinaryReader& reader) {
    ConnectionLogRequest request;
    if (!deserialize(reader, request)) return;
    if (!auth::has_server_right(*this, session.user_id, VIEW_AUDIT_LOG)) return;
    reply(*this, session, MessageType::ConnectionLogResponse,
          ConnectionLogResponse{admin::read_connection_page(*db, request)});
}

}  // namespace orvane::server
