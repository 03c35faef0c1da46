// Posting a message to a channel. Until the handler is built, it decodes its request
// and drops it without an answer.
#include "common/protocol/channel_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_text_message(ClientSession&, BinaryReader& reader) { decode_and_drop<TextMessageSend>(reader); }

}  // namespace orvane::server
