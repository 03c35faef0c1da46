// Broadcasts, the message of the day, ownership and channel overrides. Until they are
// built, each decodes its request and drops it without an answer.
#include "common/protocol/moderation_records.h"
#include "common/protocol/server_settings_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_server_broadcast(ClientSession&, BinaryReader& reader) { decode_and_drop<ServerBroadcastRequest>(reader); }
void OrvaneServer::handle_channel_perm_override_set(ClientSession&, BinaryReader& reader) { decode_and_drop<ChannelPermOverrideSetRequest>(reader); }
void OrvaneServer::handle_channel_perm_override_list(ClientSession&, BinaryReader& reader) { decode_and_drop<ChannelPermOverrideListRequest>(reader); }
void OrvaneServer::handle_motd_get(ClientSession&) {}
void OrvaneServer::handle_motd_set(ClientSession&, BinaryReader& reader) { decode_and_drop<MotdSetRequest>(reader); }
void OrvaneServer::handle_ownership_transfer(ClientSession&, BinaryReader& reader) { decode_and_drop<OwnershipTransferRequest>(reader); }

}  // namespace orvane::server
