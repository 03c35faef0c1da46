// The channel purge request. Until the handler is built, it decodes its request and
// drops it without an answer.
#include "common/protocol/moderation_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_channel_purge(ClientSession&, BinaryReader& reader) { decode_and_drop<ChannelPurgeRequest>(reader); }

}  // namespace orvane::server
