// Marking a channel read. Until the handler is built, it decodes its request and drops
// it without an answer.
#include "common/protocol/channel_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_channel_mark_read(ClientSession&, BinaryReader& reader) { decode_and_drop<ChannelMarkRead>(reader); }

}  // namespace orvane::server
