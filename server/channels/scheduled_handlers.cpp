// Scheduled messages: create, list and delete. Until they are built, each decodes its
// request and drops it without an answer.
#include "common/protocol/schedule_poll_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_scheduled_msg_create(ClientSession&, BinaryReader& reader) { decode_and_drop<ScheduledMessageCreate>(reader); }
void OrvaneServer::handle_scheduled_msg_list(ClientSession&) {}
void OrvaneServer::handle_scheduled_msg_delete(ClientSession&, BinaryReader& reader) { decode_and_drop<ScheduledMessageDelete>(reader); }

}  // namespace orvane::server
