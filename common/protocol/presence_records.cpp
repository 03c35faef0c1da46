/*
 * Gives the presence, heartbeat, friend, public-key and block records their wire layouts, one
 * ORVANE_RECORD line each in wire order. FriendRequestSend and FriendRequestReceived put end_check
 * before note, so a message that ends right after the name still decodes and note is not read.
 */
#include "common/protocol/presence_records.h"

namespace orvane {

// users has a u16 count and no cap. A UserBlockList count over its cap fails without setting the
// reader's failed flag.
ORVANE_RECORD(UserListResponse, f(&R::users))
ORVANE_RECORD(HeartbeatPing, f(&R::client_time))
ORVANE_RECORD(HeartbeatPong, f(&R::client_time), f(&R::server_time))
ORVANE_RECORD(UserStatusUpdate, f(&R::presence), f(&R::status_text))
ORVANE_RECORD(VersionMismatch, f(&R::server_version), f(&R::client_version), f(&R::message))
ORVANE_RECORD(FriendRequestSend, f(&R::username), end_check(), f(&R::note))
ORVANE_RECORD(FriendRequestReceived, f(&R::from_user_id), f(&R::from_username), end_check(), f(&R::note))
ORVANE_RECORD(FriendRequestAccept, f(&R::user_id))
ORVANE_RECORD(FriendRequestDecline, f(&R::user_id))
ORVANE_RECORD(FriendRemove, f(&R::user_id))
ORVANE_RECORD(FriendListResponse, f(&R::friends))
ORVANE_RECORD(FriendStatusUpdate, f(&R::user_id), f(&R::online))
ORVANE_RECORD(FriendRequestResult, f(&R::success), f(&R::error), f(&R::action))
ORVANE_RECORD(PublicKeyUpload, f(&R::public_key))
ORVANE_RECORD(PublicKeyUploadAck, f(&R::success), f(&R::message))
ORVANE_RECORD(PublicKeyRequest, f(&R::user_id))
ORVANE_RECORD(PublicKeyResponse, f(&R::user_id), f(&R::public_key))
ORVANE_RECORD(UserBlockAdd, f(&R::user_id))
ORVANE_RECORD(UserBlockRemove, f(&R::user_id))
ORVANE_RECORD(UserBlockList, list<uint32_t, UserBlockList::kMaxBlockedUsers>(&R::blocked_user_ids))

}  // namespace orvane
