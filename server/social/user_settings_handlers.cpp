// User settings and channel notification modes. Until they are built, each decodes its
// request and drops it without an answer.
#include "common/protocol/auth_records.h"
#include "common/protocol/profile_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_user_mute_set(ClientSession&, BinaryReader& reader) { decode_and_drop<UserMuteSet>(reader); }
void OrvaneServer::handle_user_setting_update(ClientSession&, BinaryReader& reader) { decode_and_drop<UserSettingUpdate>(reader); }
void OrvaneServer::handle_user_settings_request(ClientSession&) {}

}  // namespace orvane::server
