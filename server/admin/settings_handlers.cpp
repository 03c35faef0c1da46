// Runtime server settings: the list and updates. Until they are built, each decodes its
// request and drops it without an answer.
#include "common/protocol/server_settings_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_server_settings_request(ClientSession&) {}
void OrvaneServer::handle_server_setting_update(ClientSession&, BinaryReader& reader) { decode_and_drop<ServerSettingUpdateRequest>(reader); }

}  // namespace orvane::server
