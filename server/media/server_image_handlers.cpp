// Uploads of the server icon, the server banner and role icons. Until they are built,
// each decodes its request and drops it without an answer.
#include "common/protocol/server_settings_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_server_icon_upload(ClientSession&, BinaryReader& reader) { decode_and_drop<ServerIconUpload>(reader); }
void OrvaneServer::handle_server_banner_upload(ClientSession&, BinaryReader& reader) { decode_and_drop<ServerBannerUpload>(reader); }
void OrvaneServer::handle_role_icon_upload(ClientSession&, BinaryReader& reader) { decode_and_drop<RoleIconUpload>(reader); }

}  // namespace orvane::server
