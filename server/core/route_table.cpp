// The route table: every message type a logged-in client may send, with its
// handler, whether it also runs while the member awaits approval, the
// permission bits dispatch checks before the call, and the largest payload
// dispatch hands to the handler (a larger frame is dropped undecoded). One row
// per type, by id.
#include <mutex>

#include "common/protocol/channel_records.h"
#include "common/protocol/p2p_records.h"
#include "server/auth/permissions.h"
#include "server/channels/posting_rules.h"
#include "server/core/orvane_server.h"
#include "server/media/image_limits.h"
#include "server/media/url_screen.h"
#include "server/net/frame_reader.h"
#include "server/net/visitor_limits.h"

namespace orvane::server {

namespace {

// ---- payload bounds, in bytes, from each record's layout and limits ----------
// Room for the fixed-width fields of any record beside its strings and lists.
constexpr uint32_t kFields = 256;
// Ids, numbers and flags only, or an empty request.
constexpr uint32_t kFixed = kFields;
// `n` strings, each at the u16 prefix's full length: a text over its own
// limit still reaches the handler, which answers it.
constexpr uint32_t texts(uint32_t n) { return static_cast<uint32_t>(n * MAX_STRING_ON_WIRE) + kFields; }
// A u16-counted list of u32 ids.
constexpr uint32_t kIdList = 2 + 4 * 65535 + kFields;
// One byte array (an image, a media chunk or thumbnail): decoding costs its
// size once, and the configured size limit is the handler's, which answers it.
constexpr uint32_t kUpload = FrameReader::MAX_PAYLOAD;
// Member ids with a wrapped key each (channel or group creation): 10,000
// members with keys of up to 200 bytes.
constexpr uint32_t kKeyedMembers = 10000 * (4 + 4 + 200) + texts(1);
// A sealed direct message: the ciphertext (64 KiB, and up to 4 KiB for the
// sealing overhead) and its attachment ids.
constexpr uint32_t kSealed = 65536 + 4096 + 2 + 8 * channels::MAX_ATTACHMENTS + kFields;
// Server configuration lists (file extensions, slash commands).
constexpr uint32_t kConfigList = 1024 * 1024;
// Content, encrypted content and the attachment id slots.
constexpr uint32_t kScheduled = texts(1) + 4 + channels::MAX_ENCRYPTED_BYTES + 2 + 4 * channels::MAX_ATTACHMENTS;
// Question and up to 10 options of up to 100 bytes (a u8 count).
constexpr uint32_t kPoll = texts(1) + 1 + 10 * (2 + 100);
// Reason, excerpt and the reported message's encrypted content.
constexpr uint32_t kReport = texts(2) + 4 + channels::MAX_ENCRYPTED_BYTES;
// The bound for a P2P signal is the usual fixed-field room, four more bytes, and the largest
// payload kP2pSignalMaxPayload allows. Because the cap is used by name, raising
// kP2pSignalMaxPayload raises this route's bound with it. A signal whose payload exceeds the cap
// by more than the kFields slack arrives in a frame larger than this sum, which dispatch drops
// without decoding, so the handler never sees it and sends no answer.
constexpr uint32_t kSignal = kFields + 4 + kP2pSignalMaxPayload;
// Unlike the other bounds, this one adds no kFields room: it allows only four bytes beside the
// largest frame kRendezvousFrameMax allows. A rendezvous record therefore has no slack for further
// fields. If its layout ever gains one, a maximal frame would exceed this bound and be dropped
// undecoded, so the sum has to grow with the layout. A frame over kRendezvousFrameMax by even one
// byte is also dropped before its handler runs.
constexpr uint32_t kRendezvous = 4 + kRendezvousFrameMax;
// The ids and one URL: a longer URL is refused without an answer anyway.
constexpr uint32_t kLinkPreview = kFields + 2 + link_preview::MAX_URL_BYTES;
// Pictures uploaded whole: image_limits.h says how far past its limit each may go.
constexpr uint32_t kServerIcon = media::image_route_bound(media::SERVER_ICON_MAX_BYTES, 0);
// Like the server icon above, each picture bound passes image_route_bound two things: the
// picture's own byte limit and the room the record needs beside the picture. That room is zero for
// the server icon and banner, four bytes for a role icon, and one full-length text for a custom
// emoji. The picture's size limit is the handler's to enforce. This bound only decides which
// frames reach the handler, so an upload somewhat past its limit still gets an answer rather than
// being dropped.
constexpr uint32_t kServerBanner = media::image_route_bound(media::SERVER_BANNER_MAX_BYTES, 0);
// The 4 is passed as it stands, without kFields. Any room for further fixed fields of this record
// has to come from image_route_bound itself.
constexpr uint32_t kRoleIcon = media::image_route_bound(media::ROLE_ICON_MAX_BYTES, 4);
// texts(1) is MAX_STRING_ON_WIRE plus kFields, so the record's one text fits at the u16 prefix's
// full length beside the picture. An over-long text is therefore answered by the handler rather
// than dropped by dispatch.
constexpr uint32_t kCustomEmoji = media::image_route_bound(media::CUSTOM_EMOJI_MAX_BYTES, texts(1));

// The largest post: text, attachment ids, encrypted content, the embeds with
// their fields at their limits, the forwarded author's name and a signature
// with a digest per attachment.
constexpr uint32_t kEmbedString = 2 + EMBED_STRING_MAX_BYTES;
// One embed field is two prefixed strings at their limit plus one byte. With a string limit of N
// bytes, each kEmbedString is N + 2, so a field is 2(N + 2) + 1 = 2N + 5 bytes; were N 256, a
// field would take 517 bytes. Raising EMBED_STRING_MAX_BYTES grows this term and, through kEmbed,
// every embed of kPost.
constexpr uint32_t kEmbedField = 2 * kEmbedString + 1;
// One embed at its limits is four strings, four bytes, two bytes and EMBED_FIELDS_MAX fields. With
// string limit N and F fields, that is 4(N + 2) + 6 + F(2N + 5). For example, with N = 256 and F =
// 25 it comes to 1038 + 12,925 = 13,963 bytes, and kPost multiplies it by POST_EMBEDS_MAX. This
// product is the term most likely to push kPost toward the assertion below.
constexpr uint32_t kEmbed = 4 * kEmbedString + 4 + 2 + EMBED_FIELDS_MAX * kEmbedField;
// The signature part holds fixed fields of 4, 32, 4, 64, 8 and 4 bytes (116 in all) and 32 bytes
// for each attachment's digest. With POST_ATTACHMENTS_MAX at, say, 10, it comes to 116 + 320 = 436
// bytes. Raising the attachment limit grows this term and kPost's attachment-id term together.
constexpr uint32_t kSignature = 4 + 32 + 4 + 64 + 8 + 4 + 32 * POST_ATTACHMENTS_MAX;
// Every part is summed at its limit: the kFields room; the text with its two-byte prefix; two
// bytes and 8 per attachment id; four bytes; the encrypted content; two bytes and every embed at
// its limit; the forwarded author's name at the u16 prefix's full length; and the signature. Being
// a sum, the bound drops only frames larger than all parts together at their limits. A post with
// one part over its own limit and the others short still reaches the handler, so dispatch enforces
// no single part's limit.
constexpr uint32_t kPost = kFields + 2 + POST_TEXT_MAX_BYTES + 2 + 8 * POST_ATTACHMENTS_MAX + 4 +
                           channels::MAX_ENCRYPTED_BYTES + 2 + POST_EMBEDS_MAX * kEmbed + MAX_STRING_ON_WIRE +
                           kSignature;
// 3 * 1024 * 1024 is 3,145,728 bytes, under a fifth of the 16 MiB frame limit. The build fails if
// post limits (text, attachments, embeds, encrypted content) grow until kPost reaches this value,
// so growing posts past that point takes a deliberate change to this line, made with the frame
// limit in mind.
static_assert(kPost < 3 * 1024 * 1024, "a post is bounded well below the frame limit");

// Any one of these rights opens the administrators' member list.
constexpr uint64_t kMemberListRights =
    ADMINISTRATOR | KICK_USERS | BAN_USERS | MUTE_USERS | MANAGE_ROLES | MANAGE_USER_STATUS;

// WITH_READER builds a captureless lambda that forwards the session and the payload reader to the
// named OrvaneServer member. Every row thus holds a handler of the same (server, session, reader)
// shape. The member name is pasted in as it stands, so a misspelt or missing handler fails to
// compile at its own row.
#define WITH_READER(method) [](OrvaneServer& s, ClientSession& c, BinaryReader& r) { s.method(c, r); }
// SESSION_ONLY does the same for members that take only the session. The reader is accepted and
// ignored, so nothing of the payload is decoded, and the row's largest-payload bound is all that
// limits what such a request may carry. Both macros are undefined after the table, so their names
// do not reach the code below.
#define SESSION_ONLY(method) [](OrvaneServer& s, ClientSession& c, BinaryReader&) { s.method(c); }

// clang-format off
// {type, {handler, allowed before approval, permission mask, largest payload}}
const OrvaneServer::RouteEntry kRoutes[] = {
    {MessageType::TotpSetupRequest,               {SESSION_ONLY(handle_totp_setup),                  0, 0, kFixed}},
    {MessageType::TotpConfirm,                    {WITH_READER(handle_totp_confirm),                 0, 0, kFixed}},
    {MessageType::TotpDisable,                    {WITH_READER(handle_totp_disable),                 0, 0, texts(1)}},
    {MessageType::TotpAdminReset,                 {WITH_READER(handle_totp_admin_reset),             0, 0, kFixed}},
    {MessageType::PushDeviceRegister,             {WITH_READER(handle_push_device_register),         0, 0, texts(4)}},
    {MessageType::PushDeviceUnregister,           {WITH_READER(handle_push_device_unregister),       0, 0, texts(1)}},
    {MessageType::UserMuteSet,                    {WITH_READER(handle_user_mute_set),                0, 0, texts(1)}},
    {MessageType::PasswordChangeRequest,          {WITH_READER(handle_password_change),              0, 0, texts(2)}},
    {MessageType::ChannelListRequest,             {SESSION_ONLY(handle_channel_list),                0, 0, kFixed}},
    {MessageType::ChannelCreateRequest,           {WITH_READER(handle_channel_create),               0, 0, kKeyedMembers}},
    {MessageType::ChannelDeleteRequest,           {WITH_READER(handle_channel_delete),               0, 0, kFixed}},
    {MessageType::ChannelJoin,                    {WITH_READER(handle_channel_join),                 0, 0, kFixed}},
    {MessageType::ChannelLeave,                   {WITH_READER(handle_channel_leave),                0, 0, kFixed}},
    {MessageType::EncryptedChannelAddMember,      {WITH_READER(handle_encrypted_channel_add_member), 0, 0, texts(1)}},
    {MessageType::TextMessageSend,                {WITH_READER(handle_text_message),                 0, 0, kPost}},
    {MessageType::TextMessageHistoryRequest,      {WITH_READER(handle_message_history),              0, READ_HISTORY, kFixed}},
    {MessageType::TypingIndicator,                {WITH_READER(handle_typing_indicator),             0, 0, kFixed}},
    {MessageType::MessagePinRequest,              {WITH_READER(handle_message_pin),                  0, 0, kFixed}},
    {MessageType::MessageUnpinRequest,            {WITH_READER(handle_message_unpin),                0, 0, kFixed}},
    {MessageType::PinnedMessagesRequest,          {WITH_READER(handle_pinned_messages_list),         0, 0, kFixed}},
    {MessageType::MessageSearchRequest,           {WITH_READER(handle_message_search),               0, 0, texts(1)}},
    {MessageType::ChannelMarkRead,                {WITH_READER(handle_channel_mark_read),            0, READ_HISTORY, kFixed}},
    {MessageType::ChannelBacklogSinceRequest,     {WITH_READER(handle_channel_backlog_since),        0, READ_HISTORY, kFixed}},
    {MessageType::ChannelEventsSinceRequest,      {WITH_READER(handle_channel_events_since),         0, READ_HISTORY, kFixed}},
    {MessageType::MediaUploadStart,               {WITH_READER(handle_media_upload_start),           0, 0, texts(2)}},
    {MessageType::MediaUploadChunk,               {WITH_READER(handle_media_upload_chunk),           0, 0, kUpload}},
    {MessageType::MediaUploadComplete,            {WITH_READER(handle_media_upload_complete),        0, 0, kUpload}},
    {MessageType::MediaDownloadRequest,           {WITH_READER(handle_media_download),               0, 0, kFixed}},
    {MessageType::MediaDownloadAck,               {WITH_READER(handle_media_download_ack),           0, 0, kFixed}},
    {MessageType::MediaDownloadCancel,            {WITH_READER(handle_media_download_cancel),        0, 0, kFixed}},
    {MessageType::VoiceJoinRequest,               {WITH_READER(handle_voice_join),                   0, 0, kFixed}},
    {MessageType::VoiceLeave,                     {WITH_READER(handle_voice_leave),                  0, 0, kFixed}},
    {MessageType::VoiceStateUpdate,               {WITH_READER(handle_voice_state_update),           0, 0, texts(1)}},
    {MessageType::VoiceInvite,                    {WITH_READER(handle_voice_invite),                 0, 0, kFixed}},
    {MessageType::VoiceWhisperSet,                {WITH_READER(handle_voice_whisper_set),            0, 0, kIdList}},
    {MessageType::UserListRequest,                {SESSION_ONLY(handle_user_list_request),           0, 0, kFixed}},
    {MessageType::HeartbeatPing,                  {WITH_READER(handle_heartbeat),                    1, 0, kFixed}},
    {MessageType::UserStatusUpdate,               {WITH_READER(handle_user_status_update),           0, 0, texts(1)}},
    {MessageType::FriendRequestSend,              {WITH_READER(handle_friend_request_send),          0, 0, texts(2)}},
    {MessageType::FriendRequestAccept,            {WITH_READER(handle_friend_request_accept),        0, 0, kFixed}},
    {MessageType::FriendRequestDecline,           {WITH_READER(handle_friend_request_decline),       0, 0, kFixed}},
    {MessageType::FriendRemove,                   {WITH_READER(handle_friend_remove),                0, 0, kFixed}},
    {MessageType::FriendListRequest,              {SESSION_ONLY(handle_friend_list_request),         0, 0, kFixed}},
    {MessageType::PublicKeyUpload,                {WITH_READER(handle_public_key_upload),            0, 0, texts(1)}},
    {MessageType::PublicKeyRequest,               {WITH_READER(handle_public_key_request),           0, 0, kFixed}},
    {MessageType::UserBlockAdd,                   {WITH_READER(handle_user_block_add),               0, 0, kFixed}},
    {MessageType::UserBlockRemove,                {WITH_READER(handle_user_block_remove),            0, 0, kFixed}},
    {MessageType::DmConversationCreate,           {WITH_READER(handle_dm_conversation_create),       0, 0, kKeyedMembers}},
    {MessageType::DmConversationListRequest,      {SESSION_ONLY(handle_dm_conversation_list),        0, 0, kFixed}},
    {MessageType::DmSend,                         {WITH_READER(handle_dm_send),                      0, 0, kSealed}},
    {MessageType::DmAck,                          {WITH_READER(handle_dm_ack),                       0, 0, kFixed}},
    {MessageType::DmReadReceipt,                  {WITH_READER(handle_dm_read_receipt),              0, 0, kFixed}},
    {MessageType::DmCallStart,                    {WITH_READER(handle_dm_call_start),                0, 0, kFixed}},
    {MessageType::DmCallAccept,                   {WITH_READER(handle_dm_call_accept),               0, 0, kFixed}},
    {MessageType::DmCallDecline,                  {WITH_READER(handle_dm_call_decline),              0, 0, kFixed}},
    {MessageType::DmCallEnd,                      {WITH_READER(handle_dm_call_end),                  0, 0, kFixed}},
    {MessageType::DmConversationPin,              {WITH_READER(handle_dm_conversation_pin),          0, 0, kFixed}},
    {MessageType::DmReactionAdd,                  {WITH_READER(handle_dm_reaction_add),              0, 0, texts(1)}},
    {MessageType::DmReactionRemove,               {WITH_READER(handle_dm_reaction_remove),           0, 0, texts(1)}},
    {MessageType::RoleListRequest,                {SESSION_ONLY(handle_role_list_request),           0, 0, kFixed}},
    {MessageType::RoleAssignRequest,              {WITH_READER(handle_role_assign),                  0, 0, kFixed}},
    {MessageType::MessageDeleteRequest,           {WITH_READER(handle_message_delete),               0, 0, kFixed}},
    {MessageType::UserMoveRequest,                {WITH_READER(handle_user_move),                    0, 0, kFixed}},
    {MessageType::UserMuteRequest,                {WITH_READER(handle_user_mute),                    0, 0, texts(1)}},
    {MessageType::ChannelUpdateRequest,           {WITH_READER(handle_channel_update),               0, 0, texts(2)}},
    {MessageType::MessageEditRequest,             {WITH_READER(handle_message_edit),                 0, EDIT_MESSAGES, texts(1)}},
    {MessageType::RoleCreateRequest,              {WITH_READER(handle_role_create),                  0, 0, texts(2)}},
    {MessageType::RoleUpdateRequest,              {WITH_READER(handle_role_update),                  0, 0, texts(2)}},
    {MessageType::RoleDeleteRequest,              {WITH_READER(handle_role_delete),                  0, 0, kFixed}},
    {MessageType::UserKickRequest,                {WITH_READER(handle_user_kick),                    0, 0, texts(1)}},
    {MessageType::ServerBroadcastRequest,         {WITH_READER(handle_server_broadcast),             0, 0, texts(1)}},
    {MessageType::UserBanRequest,                 {WITH_READER(handle_user_ban),                     0, 0, texts(1)}},
    {MessageType::UserUnbanRequest,               {WITH_READER(handle_user_unban),                   0, 0, kFixed}},
    {MessageType::BanListRequest,                 {SESSION_ONLY(handle_ban_list),                    0, ADMINISTRATOR, kFixed}},
    {MessageType::FileWhitelistGetRequest,        {SESSION_ONLY(handle_file_whitelist_get),          0, 0, kFixed}},
    {MessageType::FileWhitelistSetRequest,        {WITH_READER(handle_file_whitelist_set),           0, 0, kConfigList}},
    {MessageType::AuditLogRequest,                {WITH_READER(handle_audit_log_request),            0, 0, texts(1)}},
    {MessageType::IpBanRequest,                   {WITH_READER(handle_ip_ban),                       0, 0, texts(2)}},
    {MessageType::IpUnbanRequest,                 {WITH_READER(handle_ip_unban),                     0, 0, texts(1)}},
    {MessageType::IpBanListRequest,               {SESSION_ONLY(handle_ip_ban_list),                 0, ADMINISTRATOR, kFixed}},
    {MessageType::ChannelPermOverrideSetRequest,  {WITH_READER(handle_channel_perm_override_set),    0, 0, kFixed}},
    {MessageType::ChannelPermOverrideListRequest, {WITH_READER(handle_channel_perm_override_list),   0, 0, kFixed}},
    {MessageType::MotdGetRequest,                 {SESSION_ONLY(handle_motd_get),                    0, 0, kFixed}},
    {MessageType::MotdSetRequest,                 {WITH_READER(handle_motd_set),                     0, 0, texts(1)}},
    {MessageType::ConnectionLogRequest,           {WITH_READER(handle_connection_log_request),       0, VIEW_AUDIT_LOG, kFixed}},
    {MessageType::ChannelRemoveUserRequest,       {WITH_READER(handle_channel_remove_user),          0, 0, kFixed}},
    {MessageType::ChannelPurgeRequest,            {WITH_READER(handle_channel_purge),                0, 0, kFixed}},
    {MessageType::UserAccountDisableRequest,      {WITH_READER(handle_user_account_disable),         0, 0, kFixed}},
    {MessageType::UserApproveRequest,             {WITH_READER(handle_user_approve),                 0, 0, kFixed}},
    {MessageType::UserDenyRequest,                {WITH_READER(handle_user_deny),                    0, 0, texts(1)}},
    {MessageType::PendingUsersRequest,            {SESSION_ONLY(handle_pending_users_list),          0, ADMINISTRATOR, kFixed}},
    {MessageType::VideoStreamStartRequest,        {WITH_READER(handle_video_stream_start),           0, 0, kFixed}},
    {MessageType::VideoStreamStop,                {WITH_READER(handle_video_stream_stop),            0, 0, kFixed}},
    {MessageType::VideoWatchRequest,              {WITH_READER(handle_video_watch),                  0, 0, kFixed}},
    {MessageType::VideoUnwatch,                   {WITH_READER(handle_video_unwatch),                0, 0, kFixed}},
    {MessageType::VideoKeyframeRequest,           {WITH_READER(handle_video_keyframe_request),       0, 0, kFixed}},
    {MessageType::VideoQualityReport,             {WITH_READER(handle_video_quality_report),         0, 0, kFixed}},
    {MessageType::ReactionAdd,                    {WITH_READER(handle_reaction_add),                 0, ADD_REACTIONS, texts(1)}},
    {MessageType::ReactionRemove,                 {WITH_READER(handle_reaction_remove),              0, 0, texts(1)}},
    {MessageType::CustomEmojiUpload,              {WITH_READER(handle_custom_emoji_upload),          0, 0, kCustomEmoji}},
    {MessageType::CustomEmojiDelete,              {WITH_READER(handle_custom_emoji_delete),          0, 0, texts(1)}},
    {MessageType::UserAvatarUpload,               {WITH_READER(handle_avatar_upload),                0, 0, kUpload}},
    {MessageType::UserAvatarRequest,              {WITH_READER(handle_avatar_request),               0, 0, kFixed}},
    {MessageType::UserBioUpdate,                  {WITH_READER(handle_bio_update),                   0, 0, texts(1)}},
    {MessageType::UserSettingUpdate,              {WITH_READER(handle_user_setting_update),          0, 0, texts(2)}},
    {MessageType::UserSettingsRequest,            {SESSION_ONLY(handle_user_settings_request),       0, 0, kFixed}},
    {MessageType::SoundboardUpload,               {WITH_READER(handle_soundboard_upload),            0, 0, texts(2)}},
    {MessageType::SoundboardListRequest,          {SESSION_ONLY(handle_soundboard_list),             0, 0, kFixed}},
    {MessageType::SoundboardPlay,                 {WITH_READER(handle_soundboard_play),              0, 0, kFixed}},
    {MessageType::SoundboardDelete,               {WITH_READER(handle_soundboard_delete),            0, 0, kFixed}},
    {MessageType::SoundboardUpdate,               {WITH_READER(handle_soundboard_update),            0, 0, texts(1)}},
    {MessageType::LinkPreviewRequest,             {WITH_READER(handle_link_preview_request),         0, LINK_PREVIEWS, kLinkPreview}},
    {MessageType::ServerIconUpload,               {WITH_READER(handle_server_icon_upload),           0, 0, kServerIcon}},
    {MessageType::ServerBannerUpload,             {WITH_READER(handle_server_banner_upload),         0, 0, kServerBanner}},
    {MessageType::RoleIconUpload,                 {WITH_READER(handle_role_icon_upload),             0, 0, kRoleIcon}},
    {MessageType::ServerSettingsRequest,          {SESSION_ONLY(handle_server_settings_request),     0, ADMINISTRATOR, kFixed}},
    {MessageType::ServerSettingUpdateRequest,     {WITH_READER(handle_server_setting_update),        0, 0, texts(2)}},
    {MessageType::OwnershipTransferRequest,       {WITH_READER(handle_ownership_transfer),           0, 0, kFixed}},
    {MessageType::ThreadCreateRequest,            {WITH_READER(handle_thread_create),                0, 0, texts(2)}},
    {MessageType::ThreadListRequest,              {WITH_READER(handle_thread_list_request),          0, 0, kFixed}},
    {MessageType::ThreadDeleteRequest,            {WITH_READER(handle_thread_delete),                0, 0, kFixed}},
    {MessageType::ThreadSubscribeRequest,         {WITH_READER(handle_thread_subscribe),             0, 0, kFixed}},
    {MessageType::ThreadMuteUpdate,               {WITH_READER(handle_thread_mute_update),           0, 0, kFixed}},
    {MessageType::ThreadMessageSend,              {WITH_READER(handle_thread_message_send),          0, 0, texts(1)}},
    {MessageType::ThreadMessageHistoryRequest,    {WITH_READER(handle_thread_message_history),       0, 0, kFixed}},
    {MessageType::ThreadMessageEditRequest,       {WITH_READER(handle_thread_message_edit),          0, 0, texts(1)}},
    {MessageType::ThreadMessageDeleteRequest,     {WITH_READER(handle_thread_message_delete),        0, 0, kFixed}},
    {MessageType::ThreadReactionAdd,              {WITH_READER(handle_thread_reaction_add),          0, ADD_REACTIONS, texts(1)}},
    {MessageType::ThreadReactionRemove,           {WITH_READER(handle_thread_reaction_remove),       0, 0, texts(1)}},
    {MessageType::ThreadTypingStart,              {WITH_READER(handle_thread_typing_start),          0, 0, kFixed}},
    {MessageType::ThreadArchiveRequest,           {WITH_READER(handle_thread_archive),               0, 0, kFixed}},
    {MessageType::ScheduledMessageCreate,         {WITH_READER(handle_scheduled_msg_create),         0, 0, kScheduled}},
    {MessageType::ScheduledMessageListRequest,    {SESSION_ONLY(handle_scheduled_msg_list),          0, 0, kFixed}},
    {MessageType::ScheduledMessageDelete,         {WITH_READER(handle_scheduled_msg_delete),         0, 0, kFixed}},
    {MessageType::PollCreate,                     {WITH_READER(handle_poll_create),                  0, 0, kPoll}},
    {MessageType::PollVote,                       {WITH_READER(handle_poll_vote),                    0, 0, kFixed}},
    {MessageType::PollClose,                      {WITH_READER(handle_poll_close),                   0, 0, kFixed}},
    {MessageType::DmThreadCreateRequest,          {WITH_READER(handle_dm_thread_create),             0, 0, texts(1)}},
    {MessageType::DmThreadListRequest,            {WITH_READER(handle_dm_thread_list),               0, 0, kFixed}},
    {MessageType::DmThreadDeleteRequest,          {WITH_READER(handle_dm_thread_delete),             0, 0, kFixed}},
    {MessageType::DmThreadMessageSend,            {WITH_READER(handle_dm_thread_message_send),       0, 0, kSealed}},
    {MessageType::DmThreadMessageHistoryRequest,  {WITH_READER(handle_dm_thread_message_history),    0, 0, kFixed}},
    {MessageType::DmThreadTypingStart,            {WITH_READER(handle_dm_thread_typing_start),       0, 0, kFixed}},
    {MessageType::GifLibrarySearchRequest,        {WITH_READER(handle_gif_library_search),           0, 0, texts(1)}},
    {MessageType::GifLibraryTagRequest,           {WITH_READER(handle_gif_library_tag),              0, MANAGE_GIF_LIBRARY, texts(1)}},
    {MessageType::GifLibraryRemoveRequest,        {WITH_READER(handle_gif_library_remove),           0, MANAGE_GIF_LIBRARY, kFixed}},
    {MessageType::AutoModRulesRequest,            {WITH_READER(handle_automod_rules_request),        0, 0, kFixed}},
    {MessageType::AutoModRuleUpsert,              {WITH_READER(handle_automod_rule_upsert),          0, MANAGE_SERVER, texts(2)}},
    {MessageType::AutoModRuleDelete,              {WITH_READER(handle_automod_rule_delete),          0, MANAGE_SERVER, kFixed}},
    {MessageType::ReportMessageRequest,           {WITH_READER(handle_report_message),               0, 0, kReport}},
    {MessageType::ReportListRequest,              {WITH_READER(handle_report_list),                  0, MODERATE_MESSAGES, kFixed}},
    {MessageType::ReportResolveRequest,           {WITH_READER(handle_report_resolve),               0, MODERATE_MESSAGES, texts(1)}},
    {MessageType::WebhookCreateRequest,           {WITH_READER(handle_webhook_create),               0, 0, texts(2)}},
    {MessageType::WebhookListRequest,             {WITH_READER(handle_webhook_list),                 0, 0, kFixed}},
    {MessageType::WebhookDeleteRequest,           {WITH_READER(handle_webhook_delete),               0, MANAGE_WEBHOOKS, kFixed}},
    {MessageType::SlashCommandRegister,           {WITH_READER(handle_slash_register),               0, 0, kConfigList}},
    {MessageType::SlashCommandInvoke,             {WITH_READER(handle_slash_invoke),                 0, 0, texts(2)}},
    {MessageType::SlashCommandReply,              {WITH_READER(handle_slash_reply),                  0, 0, texts(1)}},
    {MessageType::AccountActivityRequest,         {SESSION_ONLY(handle_account_activity),            0, 0, kFixed}},
    {MessageType::LoginHistorySet,                {WITH_READER(handle_login_history_set),            0, 0, kFixed}},
    {MessageType::EncChannelMembersRequest,       {WITH_READER(handle_enc_channel_members),          0, 0, kFixed}},
    {MessageType::ServerRulesAccept,              {WITH_READER(handle_server_rules_accept),          0, 0, kFixed}},
    {MessageType::ServerRulesSet,                 {WITH_READER(handle_server_rules_set),             0, MANAGE_SERVER, texts(1)}},
    {MessageType::ModNotesRequest,                {WITH_READER(handle_mod_notes_request),            0, KICK_USERS, kFixed}},
    {MessageType::ModNoteAdd,                     {WITH_READER(handle_mod_note_add),                 0, KICK_USERS, texts(1)}},
    {MessageType::ModNoteDelete,                  {WITH_READER(handle_mod_note_delete),              0, KICK_USERS, kFixed}},
    {MessageType::StorageStatsRequest,            {SESSION_ONLY(handle_storage_stats),               0, MANAGE_SERVER, texts(1)}},
    {MessageType::StorageMediaDelete,             {WITH_READER(handle_storage_media_delete),         0, MANAGE_SERVER, kFixed}},
    {MessageType::ServerHealthRequest,            {SESSION_ONLY(handle_server_health),               0, ADMINISTRATOR, kFixed}},
    {MessageType::MessagePeekRequest,             {WITH_READER(handle_message_peek),                 0, 0, kFixed}},
    {MessageType::AdminMemberListRequest,         {WITH_READER(handle_admin_member_list),            0, kMemberListRights, texts(1)}},
    {MessageType::TotpRecoveryRegenerate,         {WITH_READER(handle_totp_recovery_regenerate),     0, 0, kFixed}},
    {MessageType::TrustedDevicesRequest,          {SESSION_ONLY(handle_trusted_devices_request),     0, 0, kFixed}},
    {MessageType::TrustedDeviceRevoke,            {WITH_READER(handle_trusted_device_revoke),        0, 0, kFixed}},
    {MessageType::UserFlairSet,                   {WITH_READER(handle_flair_set),                    0, 0, texts(2)}},
    {MessageType::UserFlairRequest,               {WITH_READER(handle_flair_request),                0, 0, kIdList}},
    {MessageType::UserBannerUpload,               {WITH_READER(handle_banner_upload),                0, 0, kUpload}},
    {MessageType::UserBannerRequest,              {WITH_READER(handle_banner_request),               0, 0, kFixed}},
    {MessageType::P2pSignal,                      {WITH_READER(handle_p2p_signal),                   0, 0, kSignal}},
    {MessageType::P2pTurnRequest,                 {WITH_READER(handle_p2p_turn_request),             0, 0, kFixed}},
    {MessageType::RendezvousFrame,                {WITH_READER(handle_rendezvous_frame),             0, 0, kRendezvous}},
};
// clang-format on

#undef WITH_READER
#undef SESSION_ONLY

}  // namespace

// Returns the rows exactly as listed, in table order and with every row, a duplicate type
// included. The span views the static array, so it stays valid for the whole run and needs no
// copy. routes() is the lookup form of the same rows, where only a type's first row survives.
std::span<const OrvaneServer::RouteEntry> OrvaneServer::route_entries() { return kRoutes; }

// Returns a reference to a function-local static that is built once; later calls get the same map
// with no locking of their own. Since the map is const, callers can only read it. The standard
// library provides std::hash for an enum key, so MessageType needs no hash of its own.
const std::unordered_map<MessageType, OrvaneServer::Route>& OrvaneServer::routes() {
    // Built on first use (thread-safe static); a type listed twice keeps its
    // first route.
    static const std::unordered_map<MessageType, Route> table = [] {
        // The map is filled in a local and then returned, so the static is initialised from the
        // finished table and is never seen half-filled.
        std::unordered_map<MessageType, Route> m;
        // Reserving for every row up front sizes the buckets once, so the loop below inserts
        // without rehashing. The count includes duplicate rows, so it may exceed the final number
        // of entries.
        m.reserve(std::size(kRoutes));
        // emplace leaves an existing key untouched, which is why a later row for the same type is
        // ignored, with no error at build time or at startup, while route_entries() still returns
        // both rows.
        for (const RouteEntry& e : kRoutes) m.emplace(e.type, e.route);
        return m;
    }();
    // The reference stays valid until the program ends, so callers may keep it across calls.
    return table;
}

}  // namespace orvane::server
