// The link-preview request. Until the handler is built, it decodes its request and
// drops it without an answer.
#include "common/protocol/soundboard_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_link_preview_request(ClientSession&, BinaryReader& reader) { decode_and_drop<LinkPreviewRequest>(reader); }

}  // namespace orvane::server
