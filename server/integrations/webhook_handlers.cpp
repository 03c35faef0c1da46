// Webhook management: create, list and delete. Until they are built, each decodes its
// request and drops it without an answer.
#include "common/protocol/webhook_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_webhook_create(ClientSession&, BinaryReader& reader) { decode_and_drop<WebhookCreateRequest>(reader); }
void OrvaneServer::handle_webhook_list(ClientSession&, BinaryReader& reader) { decode_and_drop<WebhookListRequest>(reader); }
void OrvaneServer::handle_webhook_delete(ClientSession&, BinaryReader& reader) { decode_and_drop<WebhookDeleteRequest>(reader); }

}  // namespace orvane::server
