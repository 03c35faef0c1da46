// Custom emoji: upload and delete. Until they are built, each decodes its request and
// drops it without an answer.
#include "common/protocol/profile_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_custom_emoji_upload(ClientSession&, BinaryReader& reader) { decode_and_drop<CustomEmojiUpload>(reader); }
void OrvaneServer::handle_custom_emoji_delete(ClientSession&, BinaryReader& reader) { decode_and_drop<CustomEmojiDelete>(reader); }

}  // namespace orvane::server
