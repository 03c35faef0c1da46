// Message reports: report, list and resolve. Until they are built, each decodes its
// request and drops it without an answer.
#include "common/protocol/automod_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_report_message(ClientSession&, BinaryReader& reader) { decode_and_drop<ReportMessageRequest>(reader); }
void OrvaneServer::handle_report_list(ClientSession&, BinaryReader& reader) { decode_and_drop<ReportListRequest>(reader); }
void OrvaneServer::handle_report_resolve(ClientSession&, BinaryReader& reader) { decode_and_drop<ReportResolveRequest>(reader); }

}  // namespace orvane::server
