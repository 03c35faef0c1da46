/*
 * Binds the moderation block's records to the record codec, each ORVANE_RECORD listing fields in
 * wire order. Optional trailing fields go through if_width, and end_check() marks where a shorter
 * record may stop. Examples are the signature of message edits, ip_ban in a ban request and the
 * channel-update chain. The whitelist records cap extensions at their own kMaxExtensions, with a
 * u32-counted list. The rest nest lists of roles, bans, overrides and log entries inside their
 * responses.
 */
#include "common/protocol/moderation_records.h"

namespace orvane {

// These seventeen replies share one layout: a success bool, then the message text. With their
// bytes alike, only the message type each is sent under tells one from another. Reordering or
// extending one of them alone makes its layout differ from the rest.
ORVANE_RECORD(RoleAssignResponse, f(&R::success), f(&R::message))
ORVANE_RECORD(UserMoveResponse, f(&R::success), f(&R::message))
ORVANE_RECORD(ChannelUpdateResponse, f(&R::success), f(&R::message))
ORVANE_RECORD(RoleUpdateResponse, f(&R::success), f(&R::message))
ORVANE_RECORD(RoleDeleteResponse, f(&R::success), f(&R::message))
ORVANE_RECORD(UserKickResponse, f(&R::success), f(&R::message))
ORVANE_RECORD(UserBanResponse, f(&R::success), f(&R::message))
ORVANE_RECORD(UserUnbanResponse, f(&R::success), f(&R::message))
ORVANE_RECORD(IpBanResponse, f(&R::success), f(&R::message))
ORVANE_RECORD(IpUnbanResponse, f(&R::success), f(&R::message))
ORVANE_RECORD(ChannelPermOverrideSetResponse, f(&R::success), f(&R::message))
ORVANE_RECORD(MotdSetResponse, f(&R::success), f(&R::message))
ORVANE_RECORD(ChannelRemoveUserResponse, f(&R::success), f(&R::message))
ORVANE_RECORD(UserAccountDisableResponse, f(&R::success), f(&R::message))
ORVANE_RECORD(UserApproveResponse, f(&R::success), f(&R::message))
ORVANE_RECORD(UserDenyResponse, f(&R::success), f(&R::message))
ORVANE_RECORD(FileWhitelistSetResponse, f(&R::success), f(&R::message))

ORVANE_RECORD(MemberRoleInfo, f(&R::user_id), f(&R::role_ids))
ORVANE_RECORD(RoleListResponse, f(&R::roles), f(&R::members))
ORVANE_RECORD(RoleAssignRequest, f(&R::user_id), f(&R::role_id), f(&R::assign), if_width(&R::duration_minutes))
ORVANE_RECORD(RoleCreateRequest, f(&R::name), f(&R::permissions), f(&R::color), f(&R::position))
ORVANE_RECORD(RoleCreateResponse, f(&R::success), f(&R::role_id), f(&R::message))
ORVANE_RECORD(RoleUpdateRequest, f(&R::role_id), f(&R::name), f(&R::permissions), f(&R::color))
ORVANE_RECORD(RoleDeleteRequest, f(&R::role_id))
ORVANE_RECORD(MyPermissions, f(&R::permissions), f(&R::role_ids), f(&R::is_owner), f(&R::text_muted),
              f(&R::voice_muted), f(&R::mute_expires_at))

ORVANE_RECORD(MessageDeleteRequest, f(&R::channel_id), f(&R::message_id))
ORVANE_RECORD(MessageDeleteBroadcast, f(&R::channel_id), f(&R::message_id))
ORVANE_RECORD(MessageEditRequest, f(&R::channel_id), f(&R::message_id), f(&R::content), end_check(),
              f(&R::signature))
ORVANE_RECORD(MessageEditBroadcast, f(&R::channel_id), f(&R::message_id), f(&R::content), end_check(),
              if_width(&R::edited_at), end_check(), f(&R::signature))
// With 1 to 3 bytes after `is_private` the entry sound is skipped and those
// bytes start the topic, so a sender giving a topic must give the sound too.
ORVANE_RECORD(ChannelUpdateRequest, f(&R::channel_id), f(&R::name), f(&R::is_private), end_check(),
              if_width(&R::entry_sound_id), end_check(), f(&R::topic), if_width(&R::slow_mode_sec))
ORVANE_RECORD(ChannelPermOverride, f(&R::channel_id), f(&R::role_id), f(&R::allow), f(&R::deny))
ORVANE_RECORD(ChannelPermOverrideSetRequest, f(&R::channel_id), f(&R::role_id), f(&R::allow), f(&R::deny))
ORVANE_RECORD(ChannelPermOverrideListRequest, f(&R::channel_id))
ORVANE_RECORD(ChannelPermOverrideListResponse, f(&R::channel_id), f(&R::overrides))
ORVANE_RECORD(ChannelRemoveUserRequest, f(&R::channel_id), f(&R::user_id))
ORVANE_RECORD(ChannelPurgeRequest, f(&R::channel_id))
ORVANE_RECORD(ChannelPurgeResponse, f(&R::success), f(&R::deleted_count), f(&R::message))

ORVANE_RECORD(UserMoveRequest, f(&R::user_id), f(&R::channel_id))
ORVANE_RECORD(UserMuteRequest, f(&R::user_id), f(&R::mute_type), f(&R::muted), f(&R::duration_sec), f(&R::reason))
ORVANE_RECORD(UserMuteBroadcast, f(&R::user_id), f(&R::mute_type), f(&R::muted), f(&R::muted_by),
              f(&R::expires_at), f(&R::reason))
ORVANE_RECORD(UserKickRequest, f(&R::user_id), f(&R::reason))
ORVANE_RECORD(UserDenyRequest, f(&R::user_id), f(&R::reason))
ORVANE_RECORD(ServerBroadcastRequest, f(&R::text), f(&R::send_at))
ORVANE_RECORD(UserBanRequest, f(&R::user_id), f(&R::reason), f(&R::duration_sec), end_check(), f(&R::ip_ban))
ORVANE_RECORD(UserUnbanRequest, f(&R::user_id))
ORVANE_RECORD(UserApproveRequest, f(&R::user_id))
ORVANE_RECORD(BanListEntry, f(&R::user_id), f(&R::username), f(&R::reason), f(&R::banned_at), f(&R::expires_at),
              f(&R::banned_by))
ORVANE_RECORD(BanListResponse, f(&R::bans))
ORVANE_RECORD(IpBanRequest, f(&R::ip), f(&R::reason), f(&R::duration_sec))
ORVANE_RECORD(IpUnbanRequest, f(&R::ip))
ORVANE_RECORD(IpBanListEntry, f(&R::ip), f(&R::reason), f(&R::banned_at), f(&R::expires_at), f(&R::banned_by))
ORVANE_RECORD(IpBanListResponse, f(&R::bans))
ORVANE_RECORD(UserAccountDisableRequest, f(&R::user_id), f(&R::disabled))
ORVANE_RECORD(PendingUserInfo, f(&R::id), f(&R::username), f(&R::created_at))
ORVANE_RECORD(PendingUsersResponse, f(&R::users), f(&R::require_approval))

ORVANE_RECORD(FileWhitelistGetResponse, f(&R::mode),
              list<uint32_t, FileWhitelistGetResponse::kMaxExtensions>(&R::extensions), f(&R::max_file_size_mb),
              f(&R::max_avatar_size_kb))
ORVANE_RECORD(FileWhitelistSetRequest, f(&R::mode),
              list<uint32_t, FileWhitelistSetRequest::kMaxExtensions>(&R::extensions), f(&R::max_file_size_mb),
              f(&R::max_avatar_size_kb))

ORVANE_RECORD(AuditLogRequest, f(&R::limit), f(&R::before_id), f(&R::action_filter))
ORVANE_RECORD(AuditLogEntry, f(&R::id), f(&R::timestamp), f(&R::actor_id), f(&R::actor_name), f(&R::action),
              f(&R::target_type), f(&R::target_id), f(&R::target_name), f(&R::details))
ORVANE_RECORD(AuditLogResponse, f(&R::entries))
ORVANE_RECORD(ConnectionLogRequest, f(&R::limit), f(&R::before_id))
ORVANE_RECORD(ConnectionLogEntry, f(&R::id), f(&R::user_id), f(&R::username), f(&R::ip), f(&R::timestamp),
              f(&R::action))
ORVANE_RECORD(ConnectionLogResponse, f(&R::entries))
ORVANE_RECORD(MotdGetResponse, f(&R::motd))
ORVANE_RECORD(MotdSetRequest, f(&R::motd))

}  // namespace orvane
