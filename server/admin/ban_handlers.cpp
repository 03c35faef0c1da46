// Bans and IP bans: ban, unban and the lists. Until they are built, each decodes its
// request and drops it without an answer.
#include "common/protocol/moderation_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_user_ban(ClientSession&, BinaryReader& reader) { decode_and_drop<UserBanRequest>(reader); }
void OrvaneServer::handle_user_unban(ClientSession&, BinaryReader& reader) { decode_and_drop<UserUnbanRequest>(reader); }
void OrvaneServer::handle_ban_list(ClientSession&) {}
void OrvaneServer::handle_ip_ban(ClientSession&, BinaryReader& reader) { decode_and_drop<IpBanRequest>(reader); }
void OrvaneServer::handle_ip_unban(ClientSession&, BinaryReader& reader) { decode_and_drop<IpUnbanRequest>(reader); }
void OrvaneServer::handle_ip_ban_list(ClientSession&) {}

}  // namespace orvane::server
