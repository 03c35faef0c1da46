// Media downloads: request, acknowledgement and cancel. Until they are built, each
// decodes its request and drops it without an answer.
#include "common/protocol/media_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_media_download(ClientSession&, BinaryReader& reader) { decode_and_drop<MediaDownloadRequest>(reader); }
void OrvaneServer::handle_media_download_ack(ClientSession&, BinaryReader& reader) { decode_and_drop<MediaDownloadAck>(reader); }
void OrvaneServer::handle_media_download_cancel(ClientSession&, BinaryReader& reader) { decode_and_drop<MediaDownloadCancel>(reader); }

}  // namespace orvane::server
