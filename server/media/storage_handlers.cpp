// The storage report and deleting stored media. Until they are built, each decodes its
// request and drops it without an answer.
#include "common/protocol/health_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_storage_stats(ClientSession&) {}
void OrvaneServer::handle_storage_media_delete(ClientSession&, BinaryReader& reader) { decode_and_drop<StorageMediaDelete>(reader); }

}  // namespace orvane::server
