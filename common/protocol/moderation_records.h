// Role administration, message edits and deletions, member moves, mutes, kicks
// and bans, channel updates, permission overrides, the upload whitelist, audit
// and connection logs, the message of the day and account approval (message
// block 0x09). Times are ms since the epoch unless a name says otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/protocol/record_codec.h"
#include "common/protocol/shared_records.h"

namespace orvane {

// ---- result replies: a success flag and a text --------------------------------
// `message` is the refusal text on failure; on success empty or a confirmation.

struct RoleAssignResponse { bool success = false; std::string message; };
struct UserMoveResponse { bool success = false; std::string message; };
struct ChannelUpdateResponse { bool success = false; std::string message; };
struct RoleUpdateResponse { bool success = false; std::string message; };
struct RoleDeleteResponse { bool success = false; std::string message; };
struct UserKickResponse { bool success = false; std::string message; };
struct UserBanResponse { bool success = false; std::string message; };
struct UserUnbanResponse { bool success = false; std::string message; };
struct IpBanResponse { bool success = false; std::string message; };
struct IpUnbanResponse { bool success = false; std::string message; };
struct ChannelPermOverrideSetResponse { bool success = false; std::string message; };
struct MotdSetResponse { bool success = false; std::string message; };
struct ChannelRemoveUserResponse { bool success = false; std::string message; };
struct UserAccountDisableResponse { bool success = false; std::string message; };
struct UserApproveResponse { bool success = false; std::string message; };
struct UserDenyResponse { bool success = false; std::string message; };
struct FileWhitelistSetResponse { bool success = false; std::string message; };
ORVANE_DECLARE_RECORD(RoleAssignResponse);
ORVANE_DECLARE_RECORD(UserMoveResponse);
ORVANE_DECLARE_RECORD(ChannelUpdateResponse);
ORVANE_DECLARE_RECORD(RoleUpdateResponse);
ORVANE_DECLARE_RECORD(RoleDeleteResponse);
ORVANE_DECLARE_RECORD(UserKickResponse);
ORVANE_DECLARE_RECORD(UserBanResponse);
ORVANE_DECLARE_RECORD(UserUnbanResponse);
ORVANE_DECLARE_RECORD(IpBanResponse);
ORVANE_DECLARE_RECORD(IpUnbanResponse);
ORVANE_DECLARE_RECORD(ChannelPermOverrideSetResponse);
ORVANE_DECLARE_RECORD(MotdSetResponse);
ORVANE_DECLARE_RECORD(ChannelRemoveUserResponse);
ORVANE_DECLARE_RECORD(UserAccountDisableResponse);
ORVANE_DECLARE_RECORD(UserApproveResponse);
ORVANE_DECLARE_RECORD(UserDenyResponse);
ORVANE_DECLARE_RECORD(FileWhitelistSetResponse);

// ---- roles --------------------------------------------------------------------

struct MemberRoleInfo {
    uint32_t user_id = 0;
    std::vector<uint32_t> role_ids;
};
ORVANE_DECLARE_RECORD(MemberRoleInfo);

struct RoleListResponse {
    std::vector<RoleDescriptor> roles;
    std::vector<MemberRoleInfo> members;
};
ORVANE_DECLARE_RECORD(RoleListResponse);

struct RoleAssignRequest {
    uint32_t user_id = 0;
    uint32_t role_id = 0;
    bool assign = true;             // false takes the role away
    uint32_t duration_minutes = 0;  // optional; 0 = until taken away
};
ORVANE_DECLARE_RECORD(RoleAssignRequest);

struct RoleCreateRequest {
    std::string name;
    uint64_t permissions = 0;
    std::string color;
    uint32_t position = 0;
};
ORVANE_DECLARE_RECORD(RoleCreateRequest);

struct RoleCreateResponse {
    bool success = false;
    uint32_t role_id = 0;  // 0 on failure
    std::string message;
};
ORVANE_DECLARE_RECORD(RoleCreateResponse);

struct RoleUpdateRequest {
    uint32_t role_id = 0;
    std::string name;
    uint64_t permissions = 0;
    std::string color;
};
ORVANE_DECLARE_RECORD(RoleUpdateRequest);

struct RoleDeleteRequest {
    uint32_t role_id = 0;
};
ORVANE_DECLARE_RECORD(RoleDeleteRequest);

struct MyPermissions {
    uint64_t permissions = 0;
    std::vector<uint32_t> role_ids;  // always includes role 1
    bool is_owner = false;
    bool text_muted = false;
    bool voice_muted = false;
    uint64_t mute_expires_at = 0;  // 0 = not muted or no end
};
ORVANE_DECLARE_RECORD(MyPermissions);

// ---- messages and channels ----------------------------------------------------

struct MessageDeleteRequest {
    uint32_t channel_id = 0;
    uint64_t message_id = 0;
};
ORVANE_DECLARE_RECORD(MessageDeleteRequest);

struct MessageDeleteBroadcast {
    uint32_t channel_id = 0;
    uint64_t message_id = 0;
};
ORVANE_DECLARE_RECORD(MessageDeleteBroadcast);

struct MessageEditRequest {
    uint32_t channel_id = 0;
    uint64_t message_id = 0;
    std::string content;
    MessageSignature signature;  // optional; empty when absent
};
ORVANE_DECLARE_RECORD(MessageEditRequest);

struct MessageEditBroadcast {
    uint32_t channel_id = 0;
    uint64_t message_id = 0;
    std::string content;
    int64_t edited_at = 0;
    MessageSignature signature;
};
ORVANE_DECLARE_RECORD(MessageEditBroadcast);

// The defaults mean "keep": `is_private` 128..255, the two u32 values when
// 0xFFFFFFFF (the handler reads them as signed), and an empty name or topic.
// A topic of the single byte 0x01 clears the topic.
struct ChannelUpdateRequest {
    static constexpr uint8_t kKeepPrivacy = 255;
    static constexpr uint32_t kKeep = 0xFFFFFFFF;
    uint32_t channel_id = 0;
    std::string name;
    uint8_t is_private = kKeepPrivacy;
    uint32_t entry_sound_id = kKeep;
    std::string topic;
    uint32_t slow_mode_sec = kKeep;
};
ORVANE_DECLARE_RECORD(ChannelUpdateRequest);

struct ChannelPermOverride {
    uint32_t channel_id = 0;
    uint32_t role_id = 0;
    uint64_t allow = 0;
    uint64_t deny = 0;  // allow and deny both 0 removes the override
};
ORVANE_DECLARE_RECORD(ChannelPermOverride);

struct ChannelPermOverrideSetRequest {
    uint32_t channel_id = 0;
    uint32_t role_id = 0;
    uint64_t allow = 0;
    uint64_t deny = 0;
};
ORVANE_DECLARE_RECORD(ChannelPermOverrideSetRequest);

struct ChannelPermOverrideListRequest {
    uint32_t channel_id = 0;
};
ORVANE_DECLARE_RECORD(ChannelPermOverrideListRequest);

struct ChannelPermOverrideListResponse {
    uint32_t channel_id = 0;
    std::vector<ChannelPermOverride> overrides;
};
ORVANE_DECLARE_RECORD(ChannelPermOverrideListResponse);

struct ChannelRemoveUserRequest {
    uint32_t channel_id = 0;
    uint32_t user_id = 0;
};
ORVANE_DECLARE_RECORD(ChannelRemoveUserRequest);

struct ChannelPurgeRequest {
    uint32_t channel_id = 0;
};
ORVANE_DECLARE_RECORD(ChannelPurgeRequest);

struct ChannelPurgeResponse {
    bool success = false;
    uint32_t deleted_count = 0;
    std::string message;
};
ORVANE_DECLARE_RECORD(ChannelPurgeResponse);

// ---- members ------------------------------------------------------------------

struct UserMoveRequest {
    uint32_t user_id = 0;
    uint32_t channel_id = 0;  // voice channel
};
ORVANE_DECLARE_RECORD(UserMoveRequest);

// `mute_type` is a MuteType byte, taken as it comes and judged by the handler.
struct UserMuteRequest {
    uint32_t user_id = 0;
    uint8_t mute_type = 0;
    bool muted = false;
    uint32_t duration_sec = 0;  // 0 = until lifted
    std::string reason;
};
ORVANE_DECLARE_RECORD(UserMuteRequest);

struct UserMuteBroadcast {
    uint32_t user_id = 0;
    uint8_t mute_type = 0;
    bool muted = false;
    uint32_t muted_by = 0;  // 0 when the mute ran out
    uint64_t expires_at = 0;
    std::string reason;
};
ORVANE_DECLARE_RECORD(UserMuteBroadcast);

struct UserKickRequest {
    uint32_t user_id = 0;
    std::string reason;
};
ORVANE_DECLARE_RECORD(UserKickRequest);

struct UserDenyRequest {
    uint32_t user_id = 0;
    std::string reason;
};
ORVANE_DECLARE_RECORD(UserDenyRequest);

struct ServerBroadcastRequest {
    std::string text;
    int64_t send_at = 0;  // 0 or negative sends at once
};
ORVANE_DECLARE_RECORD(ServerBroadcastRequest);

struct UserBanRequest {
    uint32_t user_id = 0;
    std::string reason;
    uint64_t duration_sec = 0;  // 0 = permanent
    bool ip_ban = false;        // optional
};
ORVANE_DECLARE_RECORD(UserBanRequest);

struct UserUnbanRequest {
    uint32_t user_id = 0;
};
ORVANE_DECLARE_RECORD(UserUnbanRequest);

struct UserApproveRequest {
    uint32_t user_id = 0;
};
ORVANE_DECLARE_RECORD(UserApproveRequest);

struct BanListEntry {
    uint32_t user_id = 0;
    std::string username;
    std::string reason;
    int64_t banned_at = 0;
    int64_t expires_at = 0;  // 0 = permanent
    std::string banned_by;
};
ORVANE_DECLARE_RECORD(BanListEntry);

struct BanListResponse {
    std::vector<BanListEntry> bans;
};
ORVANE_DECLARE_RECORD(BanListResponse);

struct IpBanRequest {
    std::string ip;  // dotted IPv4
    std::string reason;
    uint64_t duration_sec = 0;  // 0 = permanent
};
ORVANE_DECLARE_RECORD(IpBanRequest);

struct IpUnbanRequest {
    std::string ip;
};
ORVANE_DECLARE_RECORD(IpUnbanRequest);

struct IpBanListEntry {
    std::string ip;
    std::string reason;
    int64_t banned_at = 0;
    int64_t expires_at = 0;  // 0 = permanent
    std::string banned_by;
};
ORVANE_DECLARE_RECORD(IpBanListEntry);

struct IpBanListResponse {
    std::vector<IpBanListEntry> bans;  // newest first
};
ORVANE_DECLARE_RECORD(IpBanListResponse);

struct UserAccountDisableRequest {
    uint32_t user_id = 0;
    bool disabled = false;
};
ORVANE_DECLARE_RECORD(UserAccountDisableRequest);

struct PendingUserInfo {
    uint32_t id = 0;
    std::string username;
    uint64_t created_at = 0;
};
ORVANE_DECLARE_RECORD(PendingUserInfo);

struct PendingUsersResponse {
    std::vector<PendingUserInfo> users;  // oldest first
    bool require_approval = false;
};
ORVANE_DECLARE_RECORD(PendingUsersResponse);

// ---- upload whitelist ---------------------------------------------------------

// `extensions` is u32-counted; readers refuse more than `kMaxExtensions`.
struct FileWhitelistGetResponse {
    static constexpr uint32_t kMaxExtensions = 1024;
    uint8_t mode = 0;  // 0 all, 1 safe, 2 custom
    std::vector<std::string> extensions;
    uint32_t max_file_size_mb = 0;
    uint32_t max_avatar_size_kb = 0;
};
ORVANE_DECLARE_RECORD(FileWhitelistGetResponse);

struct FileWhitelistSetRequest {
    static constexpr uint32_t kMaxExtensions = 1024;
    uint8_t mode = 0;
    std::vector<std::string> extensions;
    uint32_t max_file_size_mb = 0;
    uint32_t max_avatar_size_kb = 0;
};
ORVANE_DECLARE_RECORD(FileWhitelistSetRequest);

// ---- logs and the message of the day ------------------------------------------

struct AuditLogRequest {
    uint16_t limit = 0;
    uint64_t before_id = 0;  // 0 = from the newest
    std::string action_filter;
};
ORVANE_DECLARE_RECORD(AuditLogRequest);

struct AuditLogEntry {
    uint64_t id = 0;
    int64_t timestamp = 0;
    uint32_t actor_id = 0;
    std::string actor_name;
    std::string action;
    std::string target_type;
    uint64_t target_id = 0;
    std::string target_name;
    std::string details;
};
ORVANE_DECLARE_RECORD(AuditLogEntry);

struct AuditLogResponse {
    std::vector<AuditLogEntry> entries;  // newest first
};
ORVANE_DECLARE_RECORD(AuditLogResponse);

struct ConnectionLogRequest {
    uint16_t limit = 0;
    uint64_t before_id = 0;  // 0 = from the newest
};
ORVANE_DECLARE_RECORD(ConnectionLogRequest);

struct ConnectionLogEntry {
    uint64_t id = 0;
    uint32_t user_id = 0;
    std::string username;
    std::string ip;
    int64_t timestamp = 0;
    std::string action;  // "login", "logout" or "failed_login"
};
ORVANE_DECLARE_RECORD(ConnectionLogEntry);

struct ConnectionLogResponse {
    std::vector<ConnectionLogEntry> entries;  // newest first
};
ORVANE_DECLARE_RECORD(ConnectionLogResponse);

struct MotdGetResponse {
    std::string motd;  // empty = none
};
ORVANE_DECLARE_RECORD(MotdGetResponse);

struct MotdSetRequest {
    std::string motd;  // empty clears it
};
ORVANE_DECLARE_RECORD(MotdSetRequest);

}  // namespace orvane
