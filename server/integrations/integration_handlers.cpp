// Request handlers of integrations. Until the subsystem's own handlers
// arrive, each decodes its request and drops it without an answer.
#include "common/protocol/records.h"
#include "server/core/client_session.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

// The session parameter has no name, so none of these handlers reads the session or writes
// anything back to it; only the reader is passed on, typed by the record each request carries.
void OrvaneServer::handle_push_device_register(ClientSession&, BinaryReader& reader) { decode_and_drop<PushDeviceRegister>(reader); }
void OrvaneServer::handle_push_device_unregister(ClientSession&, BinaryReader& reader) { decode_and_drop<PushDeviceUnregister>(reader); }
void OrvaneServer::handle_webhook_create(ClientSession&, BinaryReader& reader) { decode_and_drop<WebhookCreateRequest>(reader); }
void OrvaneServer::handle_webhook_list(ClientSession&, BinaryReader& reader) { decode_and_drop<WebhookListRequest>(reader); }
void OrvaneServer::handle_webhook_delete(ClientSession&, BinaryReader& reader) { decode_and_drop<WebhookDeleteRequest>(reader); }
// The three slash-command requests (register, invoke, reply) are handled the same way as the push
// and webhook ones above: decoded as their own record types and answered with nothing.
void OrvaneServer::handle_slash_register(ClientSession&, BinaryReader& reader) { decode_and_drop<SlashCommandRegister>(reader); }
void OrvaneServer::handle_slash_invoke(ClientSession&, BinaryReader& reader) { decode_and_drop<SlashCommandInvoke>(reader); }
void OrvaneServer::handle_slash_reply(ClientSession&, BinaryReader& reader) { decode_and_drop<SlashCommandReply>(reader); }

}  // namespace orvane::server
