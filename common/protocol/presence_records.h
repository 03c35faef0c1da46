// Online list, heartbeat, presence, version refusal, friends, public keys and
// blocks (message blocks 0x06 and 0x07).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/protocol/record_codec.h"
#include "common/protocol/shared_records.h"

namespace orvane {

struct UserListResponse {
    std::vector<UserInfo> users;
};
ORVANE_DECLARE_RECORD(UserListResponse);

// `client_time` is the client's own value, echoed unchanged.
struct HeartbeatPing {
    int64_t client_time = 0;
};
ORVANE_DECLARE_RECORD(HeartbeatPing);

struct HeartbeatPong {
    int64_t client_time = 0;
    int64_t server_time = 0;  // ms
};
ORVANE_DECLARE_RECORD(HeartbeatPong);

struct UserStatusUpdate {
    uint8_t presence = 0;
    std::string status_text;
};
ORVANE_DECLARE_RECORD(UserStatusUpdate);

struct VersionMismatch {
    uint8_t server_version = 0;
    uint8_t client_version = 0;  // low byte of the client's protocol field
    std::string message;
};
ORVANE_DECLARE_RECORD(VersionMismatch);

struct FriendRequestSend {
    std::string username;
    std::string note;  // optional: older clients send only the name
};
ORVANE_DECLARE_RECORD(FriendRequestSend);

struct FriendRequestReceived {
    uint32_t from_user_id = 0;
    std::string from_username;
    std::string note;  // optional
};
ORVANE_DECLARE_RECORD(FriendRequestReceived);

struct FriendRequestAccept {
    uint32_t user_id = 0;
};
ORVANE_DECLARE_RECORD(FriendRequestAccept);

struct FriendRequestDecline {
    uint32_t user_id = 0;
};
ORVANE_DECLARE_RECORD(FriendRequestDecline);

struct FriendRemove {
    uint32_t user_id = 0;
};
ORVANE_DECLARE_RECORD(FriendRemove);

struct FriendListResponse {
    std::vector<FriendInfo> friends;
};
ORVANE_DECLARE_RECORD(FriendListResponse);

struct FriendStatusUpdate {
    uint32_t user_id = 0;
    bool online = false;
};
ORVANE_DECLARE_RECORD(FriendStatusUpdate);

struct FriendRequestResult {
    bool success = false;
    std::string error;
    std::string action;  // "send", "accept", "decline", "remove" or "accepted"
};
ORVANE_DECLARE_RECORD(FriendRequestResult);

struct PublicKeyUpload {
    std::vector<uint8_t> public_key;
};
ORVANE_DECLARE_RECORD(PublicKeyUpload);

struct PublicKeyUploadAck {
    bool success = false;
    std::string message;
};
ORVANE_DECLARE_RECORD(PublicKeyUploadAck);

struct PublicKeyRequest {
    uint32_t user_id = 0;
};
ORVANE_DECLARE_RECORD(PublicKeyRequest);

struct PublicKeyResponse {
    uint32_t user_id = 0;
    std::vector<uint8_t> public_key;  // empty when the user has none
};
ORVANE_DECLARE_RECORD(PublicKeyResponse);

struct UserBlockAdd {
    uint32_t user_id = 0;
};
ORVANE_DECLARE_RECORD(UserBlockAdd);

struct UserBlockRemove {
    uint32_t user_id = 0;
};
ORVANE_DECLARE_RECORD(UserBlockRemove);

// u32 count; readers refuse more than `kMaxBlockedUsers` ids.
struct UserBlockList {
    static constexpr uint32_t kMaxBlockedUsers = 10000;
    std::vector<uint32_t> blocked_user_ids;
};
ORVANE_DECLARE_RECORD(UserBlockList);

}  // namespace orvane
