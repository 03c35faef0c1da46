// Friend requests, the friend list, blocks and public keys. Until they are built, each
// decodes its request and drops it without an answer.
#include "common/protocol/presence_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_friend_request_send(ClientSession&, BinaryReader& reader) { decode_and_drop<FriendRequestSend>(reader); }
void OrvaneServer::handle_friend_request_accept(ClientSession&, BinaryReader& reader) { decode_and_drop<FriendRequestAccept>(reader); }
void OrvaneServer::handle_friend_request_decline(ClientSession&, BinaryReader& reader) { decode_and_drop<FriendRequestDecline>(reader); }
void OrvaneServer::handle_friend_remove(ClientSession&, BinaryReader& reader) { decode_and_drop<FriendRemove>(reader); }
void OrvaneServer::handle_friend_list_request(ClientSession&) {}
void OrvaneServer::handle_public_key_upload(ClientSession&, BinaryReader& reader) { decode_and_drop<PublicKeyUpload>(reader); }
void OrvaneServer::handle_public_key_request(ClientSession&, BinaryReader& reader) { decode_and_drop<PublicKeyRequest>(reader); }
void OrvaneServer::handle_user_block_add(ClientSession&, BinaryReader& reader) { decode_and_drop<UserBlockAdd>(reader); }
void OrvaneServer::handle_user_block_remove(ClientSession&, BinaryReader& reader) { decode_and_drop<UserBlockRemove>(reader); }

}  // namespace orvane::server
