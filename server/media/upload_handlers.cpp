// Media uploads: start, chunks and completion. Until they are built, each decodes its
// request and drops it without an answer.
#include "common/protocol/media_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_media_upload_start(ClientSession&, BinaryReader& reader) { decode_and_drop<MediaUploadStart>(reader); }
void OrvaneServer::handle_media_upload_chunk(ClientSession&, BinaryReader& reader) { decode_and_drop<MediaUploadChunk>(reader); }
void OrvaneServer::handle_media_upload_complete(ClientSession&, BinaryReader& reader) { decode_and_drop<MediaUploadComplete>(reader); }

}  // namespace orvane::server
