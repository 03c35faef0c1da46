// Creating, changing, joining and leaving channels; encrypted-channel membership. Until
// they are built, each decodes its request and drops it without an answer.
#include "common/protocol/channel_records.h"
#include "common/protocol/member_admin_records.h"
#include "common/protocol/moderation_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_channel_create(ClientSession&, BinaryReader& reader) { decode_and_drop<ChannelCreateRequest>(reader); }
void OrvaneServer::handle_channel_delete(ClientSession&, BinaryReader& reader) { decode_and_drop<ChannelDeleteRequest>(reader); }
void OrvaneServer::handle_channel_join(ClientSession&, BinaryReader& reader) { decode_and_drop<ChannelJoin>(reader); }
void OrvaneServer::handle_channel_leave(ClientSession&, BinaryReader& reader) { decode_and_drop<ChannelLeave>(reader); }
void OrvaneServer::handle_encrypted_channel_add_member(ClientSession&, BinaryReader& reader) { decode_and_drop<EncryptedChannelAddMember>(reader); }
void OrvaneServer::handle_channel_update(ClientSession&, BinaryReader& reader) { decode_and_drop<ChannelUpdateRequest>(reader); }
void OrvaneServer::handle_channel_remove_user(ClientSession&, BinaryReader& reader) { decode_and_drop<ChannelRemoveUserRequest>(reader); }
void OrvaneServer::handle_enc_channel_members(ClientSession&, BinaryReader& reader) { decode_and_drop<EncChannelMembersRequest>(reader); }

}  // namespace orvane::server
