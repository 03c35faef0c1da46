// Every message type that carries a record has one: a table from each type to
// the record it carries, checked against the catalogue and round-tripped.
//
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "common/protocol/records.h"
#include "common/protocol/p2p_records.h"
#include "common/protocol/schedule_poll_records.h"
#include "common/protocol/thread_records.h"
#include "common/protocol/webhook_records.h"
#include "tests/support/record_sweep.h"

using namespace orvane;

namespace {

// A sample with distinct values decodes and writes back the same bytes.
template <class T>
bool round_trips() {
    T sample{};
    wire::SampleGen gen;
    wire_sample(sample, gen);
    const auto bytes = test::to_bytes(sample);
    T back{};
    return test::from_bytes(bytes.data(), bytes.size(), back) && test::to_bytes(back) == bytes;
}

struct Carrier {
    MessageType type;
    const char* name;  // the enumerator; tells 0x0111's two directions apart
    const char* record;
    bool (*round_trip)();
};

#define CARRIES(Type, Record) Carrier{MessageType::Type, #Type, #Record, &round_trips<Record>}

const Carrier kCarriers[] = {
    CARRIES(AuthLoginRequest, AuthLoginRequest),
    CARRIES(AuthLoginResponse, AuthLoginResponse),
    CARRIES(AuthRegisterRequest, AuthRegisterRequest),
    CARRIES(AuthRegisterResponse, AuthRegisterResponse),
    CARRIES(Auth2faRequired, Auth2faRequired),
    CARRIES(Auth2faVerify, Auth2faVerify),
    CARRIES(Auth2faResult, Auth2faResult),
    CARRIES(TotpSetupResponse, TotpSetupResponse),
    CARRIES(TotpConfirm, TotpConfirm),
    CARRIES(TotpConfirmResponse, TotpConfirmResponse),
    CARRIES(TotpDisable, TotpDisable),
    CARRIES(TotpDisableResponse, TotpDisableResponse),
    CARRIES(TotpAdminReset, TotpAdminReset),
    CARRIES(TotpAdminResetResponse, TotpAdminResetResponse),
    CARRIES(ServerCapabilities, ServerCapabilities),
    CARRIES(ServerHello, ServerHello),
    CARRIES(PushDeviceRegister, PushDeviceRegister),
    CARRIES(PushDeviceRegisterAck, PushDeviceRegisterAck),
    CARRIES(PushDeviceUnregister, PushDeviceUnregister),
    CARRIES(UserMutesSync, UserMutesSync),
    CARRIES(UserMuteSet, UserMuteSet),
    CARRIES(PasswordChangeRequest, PasswordChangeRequest),
    CARRIES(PasswordChangeResponse, PasswordChangeResponse),
    CARRIES(ChannelListResponse, ChannelListResponse),
    CARRIES(ChannelCreateRequest, ChannelCreateRequest),
    CARRIES(ChannelCreateResponse, ChannelCreateResponse),
    CARRIES(ChannelDeleteRequest, ChannelDeleteRequest),
    CARRIES(ChannelDeleteResponse, ChannelDeleteResponse),
    CARRIES(ChannelJoin, ChannelJoin),
    CARRIES(ChannelLeave, ChannelLeave),
    CARRIES(ChannelUserJoined, ChannelUserEvent),
    CARRIES(ChannelUserLeft, ChannelUserEvent),
    CARRIES(EncryptedChannelAddMember, EncryptedChannelAddMember),
    CARRIES(EncryptedChannelAddMemberResponse, EncryptedChannelAddMemberResponse),
    CARRIES(TextMessageSend, TextMessageSend),
    CARRIES(TextMessageBroadcast, TextMessageBroadcast),
    CARRIES(TextMessageHistoryRequest, TextMessageHistoryRequest),
    CARRIES(TextMessageHistoryResponse, TextMessageHistoryResponse),
    CARRIES(TypingIndicator, TypingIndicator),
    CARRIES(TypingBroadcast, TypingBroadcast),
    CARRIES(MessagePinRequest, MessagePinRequest),
    CARRIES(MessagePinBroadcast, MessagePinBroadcast),
    CARRIES(MessageUnpinRequest, MessagePinRequest),
    CARRIES(PinnedMessagesRequest, PinnedMessagesRequest),
    CARRIES(PinnedMessagesResponse, PinnedMessagesResponse),
    CARRIES(MessageSearchRequest, MessageSearchRequest),
    CARRIES(MessageSearchResponse, MessageSearchResponse),
    CARRIES(ChannelMarkRead, ChannelMarkRead),
    CARRIES(ChannelReadMarkersSync, ChannelReadMarkersSync),
    CARRIES(ChannelReadMarkerUpdated, ChannelReadMarkerUpdated),
    CARRIES(ChannelBacklogSinceRequest, ChannelBacklogSinceRequest),
    CARRIES(ChannelBacklogSinceResponse, ChannelBacklogSinceResponse),
    CARRIES(ChannelEventsSinceRequest, ChannelEventsSinceRequest),
    CARRIES(ChannelEventsSinceResponse, ChannelEventsSinceResponse),
    CARRIES(MediaUploadStart, MediaUploadStart),
    CARRIES(MediaUploadAck, MediaUploadAck),
    CARRIES(MediaUploadChunk, MediaUploadChunk),
    CARRIES(MediaUploadComplete, MediaUploadComplete),
    CARRIES(MediaUploadResult, MediaUploadResult),
    CARRIES(MediaDownloadRequest, MediaDownloadRequest),
    CARRIES(MediaDownloadStart, MediaDownloadStart),
    CARRIES(MediaDownloadChunk, MediaDownloadChunk),
    CARRIES(MediaDownloadComplete, MediaDownloadComplete),
    CARRIES(MediaDownloadError, MediaDownloadError),
    CARRIES(MediaDownloadAck, MediaDownloadAck),
    CARRIES(MediaDeliveredNotify, MediaDeliveredNotify),
    CARRIES(MediaDownloadCancel, MediaDownloadCancel),
    CARRIES(VoiceJoinRequest, VoiceJoinRequest),
    CARRIES(VoiceJoinResponse, VoiceJoinResponse),
    CARRIES(VoiceLeave, VoiceLeave),
    CARRIES(VoiceStateUpdate, VoiceStateUpdate),
    CARRIES(VoiceUserList, VoiceUserList),
    CARRIES(VoiceInvite, VoiceInvite),
    CARRIES(VoiceInviteReceived, VoiceInviteReceived),
    CARRIES(VoiceWhisperSet, VoiceWhisperSet),
    CARRIES(VoiceWhisperState, VoiceWhisperState),
    CARRIES(VoiceChannelKeyDistribute, VoiceChannelKeyDistribute),
    CARRIES(VideoStreamStartRequest, VideoStreamStartRequest),
    CARRIES(VideoStreamStartResponse, VideoStreamStartResponse),
    CARRIES(VideoStreamStop, VideoStreamStop),
    CARRIES(VideoStreamStarted, VideoStreamStarted),
    CARRIES(VideoStreamStopped, VideoStreamStopped),
    CARRIES(VideoWatchRequest, VideoWatchRequest),
    CARRIES(VideoWatchResponse, VideoWatchResponse),
    CARRIES(VideoUnwatch, VideoUnwatch),
    CARRIES(VideoKeyframeRequest, VideoKeyframeRequest),
    CARRIES(VideoQualityReport, VideoQualityReport),
    CARRIES(UserListResponse, UserListResponse),
    CARRIES(HeartbeatPing, HeartbeatPing),
    CARRIES(HeartbeatPong, HeartbeatPong),
    CARRIES(UserStatusUpdate, UserStatusUpdate),
    CARRIES(VersionMismatch, VersionMismatch),
    CARRIES(ServerNotice, ServerNotice),
    CARRIES(FriendRequestSend, FriendRequestSend),
    CARRIES(FriendRequestReceived, FriendRequestReceived),
    CARRIES(FriendRequestAccept, FriendRequestAccept),
    CARRIES(FriendRequestDecline, FriendRequestDecline),
    CARRIES(FriendRemove, FriendRemove),
    CARRIES(FriendListResponse, FriendListResponse),
    CARRIES(FriendStatusUpdate, FriendStatusUpdate),
    CARRIES(FriendRequestResult, FriendRequestResult),
    CARRIES(PublicKeyUpload, PublicKeyUpload),
    CARRIES(PublicKeyUploadAck, PublicKeyUploadAck),
    CARRIES(PublicKeyRequest, PublicKeyRequest),
    CARRIES(PublicKeyResponse, PublicKeyResponse),
    CARRIES(UserBlockAdd, UserBlockAdd),
    CARRIES(UserBlockRemove, UserBlockRemove),
    CARRIES(UserBlockList, UserBlockList),
    CARRIES(DmConversationCreate, DmConversationCreate),
    CARRIES(DmConversationCreated, DmConversationCreated),
    CARRIES(DmConversationListResponse, DmConversationListResponse),
    CARRIES(DmSend, DmSend),
    CARRIES(DmDeliver, DmDeliver),
    CARRIES(DmAck, DmAck),
    CARRIES(DmHistorySync, DmHistorySync),
    CARRIES(DmReadReceipt, DmReadReceipt),
    CARRIES(DmReadReceiptSync, DmReadReceiptSync),
    CARRIES(DmCallStart, DmCallStart),
    CARRIES(DmCallOffer, DmCallOffer),
    CARRIES(DmCallAccept, DmCallAccept),
    CARRIES(DmCallDecline, DmCallDecline),
    CARRIES(DmCallEnd, DmCallEnd),
    CARRIES(DmCallState, DmCallState),
    CARRIES(DmConversationPin, DmConversationPin),
    CARRIES(DmReactionAdd, DmReactionAdd),
    CARRIES(DmReactionRemove, DmReactionRemove),
    CARRIES(DmReactionBroadcast, DmReactionBroadcast),
    CARRIES(ReactionAdd, ReactionAdd),
    CARRIES(ReactionRemove, ReactionRemove),
    CARRIES(ReactionBroadcast, ReactionBroadcast),
    CARRIES(CustomEmojiUpload, CustomEmojiUpload),
    CARRIES(CustomEmojiUploadResponse, CustomEmojiUploadResponse),
    CARRIES(CustomEmojiDelete, CustomEmojiDelete),
    CARRIES(CustomEmojiListResponse, CustomEmojiListResponse),
    CARRIES(UserAvatarUpload, UserAvatarUpload),
    CARRIES(UserAvatarUploadResponse, UserAvatarUploadResponse),
    CARRIES(UserAvatarBroadcast, UserAvatarBroadcast),
    CARRIES(UserAvatarRequest, UserAvatarRequest),
    CARRIES(UserAvatarResponse, UserAvatarResponse),
    CARRIES(UserBioUpdate, UserBioUpdate),
    CARRIES(UserBioUpdateResponse, UserBioUpdateResponse),
    CARRIES(UserSettingUpdate, UserSettingUpdate),
    CARRIES(UserSettingResponse, UserSettingResponse),
    CARRIES(UserSettingsBulkResponse, UserSettingsBulkResponse),
    CARRIES(SoundboardUpload, SoundboardUpload),
    CARRIES(SoundboardUploadResponse, SoundboardUploadResponse),
    CARRIES(SoundboardListResponse, SoundboardListResponse),
    CARRIES(SoundboardPlay, SoundboardPlay),
    CARRIES(SoundboardDelete, SoundboardDelete),
    CARRIES(SoundboardDeleteResponse, SoundboardDeleteResponse),
    CARRIES(SoundboardUpdate, SoundboardUpdate),
    CARRIES(LinkPreviewRequest, LinkPreviewRequest),
    CARRIES(LinkPreviewResponse, LinkPreviewResponse),
    CARRIES(RoleListResponse, RoleListResponse),
    CARRIES(RoleAssignRequest, RoleAssignRequest),
    CARRIES(RoleAssignResponse, RoleAssignResponse),
    CARRIES(MessageDeleteRequest, MessageDeleteRequest),
    CARRIES(MessageDeleteBroadcast, MessageDeleteBroadcast),
    CARRIES(UserMoveRequest, UserMoveRequest),
    CARRIES(UserMoveResponse, UserMoveResponse),
    CARRIES(UserMuteRequest, UserMuteRequest),
    CARRIES(UserMuteBroadcast, UserMuteBroadcast),
    CARRIES(ChannelUpdateRequest, ChannelUpdateRequest),
    CARRIES(ChannelUpdateResponse, ChannelUpdateResponse),
    CARRIES(MyPermissions, MyPermissions),
    CARRIES(MessageEditRequest, MessageEditRequest),
    CARRIES(MessageEditBroadcast, MessageEditBroadcast),
    CARRIES(RoleCreateRequest, RoleCreateRequest),
    CARRIES(RoleCreateResponse, RoleCreateResponse),
    CARRIES(RoleUpdateRequest, RoleUpdateRequest),
    CARRIES(RoleUpdateResponse, RoleUpdateResponse),
    CARRIES(RoleDeleteRequest, RoleDeleteRequest),
    CARRIES(RoleDeleteResponse, RoleDeleteResponse),
    CARRIES(UserKickRequest, UserKickRequest),
    CARRIES(UserKickResponse, UserKickResponse),
    CARRIES(ServerBroadcastRequest, ServerBroadcastRequest),
    CARRIES(UserBanRequest, UserBanRequest),
    CARRIES(UserBanResponse, UserBanResponse),
    CARRIES(UserUnbanRequest, UserUnbanRequest),
    CARRIES(UserUnbanResponse, UserUnbanResponse),
    CARRIES(BanListResponse, BanListResponse),
    CARRIES(FileWhitelistGetResponse, FileWhitelistGetResponse),
    CARRIES(FileWhitelistSetRequest, FileWhitelistSetRequest),
    CARRIES(FileWhitelistSetResponse, FileWhitelistSetResponse),
    CARRIES(AuditLogRequest, AuditLogRequest),
    CARRIES(AuditLogResponse, AuditLogResponse),
    CARRIES(IpBanRequest, IpBanRequest),
    CARRIES(IpBanResponse, IpBanResponse),
    CARRIES(IpUnbanRequest, IpUnbanRequest),
    CARRIES(IpUnbanResponse, IpUnbanResponse),
    CARRIES(IpBanListResponse, IpBanListResponse),
    CARRIES(ChannelPermOverrideSetRequest, ChannelPermOverrideSetRequest),
    CARRIES(ChannelPermOverrideSetResponse, ChannelPermOverrideSetResponse),
    CARRIES(ChannelPermOverrideListRequest, ChannelPermOverrideListRequest),
    CARRIES(ChannelPermOverrideListResponse, ChannelPermOverrideListResponse),
    CARRIES(MotdGetResponse, MotdGetResponse),
    CARRIES(MotdSetRequest, MotdSetRequest),
    CARRIES(MotdSetResponse, MotdSetResponse),
    CARRIES(ConnectionLogRequest, ConnectionLogRequest),
    CARRIES(ConnectionLogResponse, ConnectionLogResponse),
    CARRIES(ChannelRemoveUserRequest, ChannelRemoveUserRequest),
    CARRIES(ChannelRemoveUserResponse, ChannelRemoveUserResponse),
    CARRIES(ChannelPurgeRequest, ChannelPurgeRequest),
    CARRIES(ChannelPurgeResponse, ChannelPurgeResponse),
    CARRIES(UserAccountDisableRequest, UserAccountDisableRequest),
    CARRIES(UserAccountDisableResponse, UserAccountDisableResponse),
    CARRIES(UserApproveRequest, UserApproveRequest),
    CARRIES(UserApproveResponse, UserApproveResponse),
    CARRIES(UserDenyRequest, UserDenyRequest),
    CARRIES(UserDenyResponse, UserDenyResponse),
    CARRIES(PendingUsersResponse, PendingUsersResponse),
    CARRIES(ServerThemeMessage, ServerThemeMessage),
    CARRIES(ServerStatusResponse, ServerStatusResponse),
    CARRIES(ServerIconUpload, ServerIconUpload),
    CARRIES(ServerIconUploadResponse, ServerIconUploadResponse),
    CARRIES(ServerIconBroadcast, ServerIconBroadcast),
    CARRIES(ServerBannerUpload, ServerBannerUpload),
    CARRIES(ServerBannerUploadResponse, ServerBannerUploadResponse),
    CARRIES(ServerBannerBroadcast, ServerBannerBroadcast),
    CARRIES(RoleIconUpload, RoleIconUpload),
    CARRIES(RoleIconUploadResponse, RoleIconUploadResponse),
    CARRIES(ServerSettingsResponse, ServerSettingsResponse),
    CARRIES(ServerSettingUpdateRequest, ServerSettingUpdateRequest),
    CARRIES(ServerSettingUpdateResponse, ServerSettingUpdateResponse),
    CARRIES(OwnershipTransferRequest, OwnershipTransferRequest),
    CARRIES(OwnershipTransferResponse, OwnershipTransferResponse),

    CARRIES(ThreadCreateRequest, ThreadCreateRequest),
    CARRIES(ThreadCreateResponse, ThreadCreateResponse),
    CARRIES(ThreadListRequest, ThreadListRequest),
    CARRIES(ThreadListResponse, ThreadListResponse),
    CARRIES(ThreadDeleteRequest, ThreadDeleteRequest),
    CARRIES(ThreadDeleteBroadcast, ThreadDeleteBroadcast),
    CARRIES(ThreadArchiveBroadcast, ThreadArchiveBroadcast),
    CARRIES(ThreadSubscribeRequest, ThreadSubscribeRequest),
    CARRIES(ThreadMuteUpdate, ThreadMuteUpdate),
    CARRIES(ThreadMessageSend, ThreadMessageSend),
    CARRIES(ThreadMessageBroadcast, ThreadMessageBroadcast),
    CARRIES(ThreadMessageHistoryRequest, ThreadMessageHistoryRequest),
    CARRIES(ThreadMessageHistoryResponse, ThreadMessageHistoryResponse),
    CARRIES(ThreadMessageEditRequest, ThreadMessageEditRequest),
    CARRIES(ThreadMessageEditBroadcast, ThreadMessageEditBroadcast),
    CARRIES(ThreadMessageDeleteRequest, ThreadMessageDeleteRequest),
    CARRIES(ThreadMessageDeleteBroadcast, ThreadMessageDeleteBroadcast),
    CARRIES(ThreadTypingStart, ThreadTypingStart),
    CARRIES(ThreadTypingBroadcast, ThreadTypingBroadcast),
    CARRIES(ThreadArchiveRequest, ThreadArchiveRequest),

    CARRIES(ScheduledMessageCreate, ScheduledMessageCreate),
    CARRIES(ScheduledMessageCreated, ScheduledMessageCreated),
    CARRIES(ScheduledMessageListResponse, ScheduledMessageListResponse),
    CARRIES(ScheduledMessageDelete, ScheduledMessageDelete),
    CARRIES(ScheduledMessageDeleted, ScheduledMessageDeleted),
    CARRIES(ScheduledMessageFired, ScheduledMessageFired),
    CARRIES(PollCreate, PollCreate),
    CARRIES(PollCreateResponse, PollCreateResponse),
    CARRIES(PollVote, PollVote),
    CARRIES(PollVoteBroadcast, PollVoteBroadcast),
    CARRIES(PollClose, PollClose),
    CARRIES(PollCloseBroadcast, PollCloseBroadcast),
    CARRIES(DmThreadCreateRequest, DmThreadCreateRequest),
    CARRIES(DmThreadCreateResponse, DmThreadCreateResponse),
    CARRIES(DmThreadListRequest, DmThreadListRequest),
    CARRIES(DmThreadListResponse, DmThreadListResponse),
    CARRIES(DmThreadDeleteRequest, DmThreadDeleteRequest),
    CARRIES(DmThreadDeleteBroadcast, DmThreadDeleteBroadcast),
    CARRIES(DmThreadMessageSend, DmThreadMessageSend),
    CARRIES(DmThreadMessageBroadcast, DmThreadMessageBroadcast),
    CARRIES(DmThreadMessageHistoryRequest, DmThreadMessageHistoryRequest),
    CARRIES(DmThreadMessageHistoryResponse, DmThreadMessageHistoryResponse),
    CARRIES(DmThreadTypingStart, DmThreadTypingStart),
    CARRIES(DmThreadTypingBroadcast, DmThreadTypingBroadcast),
    CARRIES(GifLibrarySearchRequest, GifLibrarySearchRequest),
    CARRIES(GifLibraryListResponse, GifLibraryListResponse),
    CARRIES(GifLibraryTagRequest, GifLibraryTagRequest),
    CARRIES(GifLibraryRemoveRequest, GifLibraryRemoveRequest),
    CARRIES(GifLibraryUpdatedBroadcast, GifLibraryUpdatedBroadcast),

    CARRIES(AutoModRulesRequest, AutoModRulesRequest),
    CARRIES(AutoModRulesResponse, AutoModRulesResponse),
    CARRIES(AutoModRuleUpsert, AutoModRuleUpsert),
    CARRIES(AutoModRuleDelete, AutoModRuleDelete),
    CARRIES(ReportMessageRequest, ReportMessageRequest),
    CARRIES(ReportMessageResponse, ReportMessageResponse),
    CARRIES(ReportListRequest, ReportListRequest),
    CARRIES(ReportListResponse, ReportListResponse),
    CARRIES(ReportResolveRequest, ReportResolveRequest),
    CARRIES(ReportCountNotify, ReportCountNotify),
    CARRIES(WebhookCreateRequest, WebhookCreateRequest),
    CARRIES(WebhookCreateResponse, WebhookCreateResponse),
    CARRIES(WebhookListRequest, WebhookListRequest),
    CARRIES(WebhookListResponse, WebhookListResponse),
    CARRIES(WebhookDeleteRequest, WebhookDeleteRequest),
    CARRIES(SlashCommandRegister, SlashCommandRegister),
    CARRIES(SlashCommandRegisterResponse, SlashCommandRegisterResponse),
    CARRIES(SlashCommandList, SlashCommandList),
    CARRIES(SlashCommandInvoke, SlashCommandInvoke),
    CARRIES(SlashCommandEvent, SlashCommandEvent),
    CARRIES(SlashCommandReply, SlashCommandReply),
    CARRIES(EphemeralMessage, EphemeralMessage),

    CARRIES(AccountActivityResponse, AccountActivityResponse),
    CARRIES(LoginHistorySet, LoginHistorySet),
    CARRIES(SessionReplaced, SessionReplaced),
    CARRIES(EncChannelMembersRequest, EncChannelMembersRequest),
    CARRIES(EncChannelMembersResponse, EncChannelMembersResponse),
    CARRIES(MemberGateState, MemberGateState),
    CARRIES(ServerRulesAccept, ServerRulesAccept),
    CARRIES(ServerRulesSet, ServerRulesSet),
    CARRIES(ModNotesRequest, ModNotesRequest),
    CARRIES(ModNotesResponse, ModNotesResponse),
    CARRIES(ModNoteAdd, ModNoteAdd),
    CARRIES(ModNoteDelete, ModNoteDelete),
    CARRIES(UserWarningNotify, UserWarningNotify),
    CARRIES(StorageStatsRequest, StorageStatsRequest),
    CARRIES(StorageStatsResponse, StorageStatsResponse),
    CARRIES(StorageMediaDelete, StorageMediaDelete),
    CARRIES(ServerHealthRequest, ServerHealthRequest),
    CARRIES(ServerHealthResponse, ServerHealthResponse),
    CARRIES(MessagePeekRequest, MessagePeekRequest),
    CARRIES(MessagePeekResponse, MessagePeekResponse),
    CARRIES(AdminMemberListRequest, AdminMemberListRequest),
    CARRIES(AdminMemberListResponse, AdminMemberListResponse),
    CARRIES(TotpRecoveryRegenerate, TotpRecoveryRegenerate),
    CARRIES(TotpRecoveryCodes, TotpRecoveryCodes),
    CARRIES(TrustedDevicesResponse, TrustedDevicesResponse),
    CARRIES(TrustedDeviceRevoke, TrustedDeviceRevoke),

    CARRIES(UserFlairSet, UserFlair),
    CARRIES(UserFlairSetResponse, UserFlairSetResponse),
    CARRIES(UserFlairRequest, UserFlairRequest),
    CARRIES(UserFlairList, UserFlairList),
    CARRIES(P2pConfig, P2pConfig),
    CARRIES(P2pSignal, P2pSignal),
    CARRIES(P2pTurnRequest, P2pTurnRequest),
    CARRIES(P2pTurnCredentials, P2pTurnCredentials),
    CARRIES(RendezvousFrame, RendezvousFrame),

    // The profile-banner messages reuse the avatar records.
    CARRIES(UserBannerUpload, UserAvatarUpload),
    CARRIES(UserBannerUploadResponse, UserAvatarUploadResponse),
    CARRIES(UserBannerRequest, UserAvatarRequest),
    CARRIES(UserBannerResponse, UserAvatarResponse),
};

// Types whose payload is empty, and the thread reactions, whose handlers read
// and write the fields directly.
const char* const kWithoutRecord[] = {
    "TotpSetupRequest",          "ChannelListRequest",       "UserListRequest",
    "FriendListRequest",         "DmConversationListRequest", "RoleListRequest",
    "BanListRequest",            "FileWhitelistGetRequest",  "IpBanListRequest",
    "MotdGetRequest",            "PendingUsersRequest",      "UserSettingsRequest",
    "SoundboardListRequest",     "ServerStatusRequest",      "ServerSettingsRequest",
    "ScheduledMessageListRequest", "AccountActivityRequest", "TrustedDevicesRequest",
    "ThreadReactionAdd",         "ThreadReactionRemove",     "ThreadReactionBroadcast",
};

template <size_t N>
bool listed(const char* const (&names)[N], const char* name) {
    for (const char* n : names)
        if (std::strcmp(n, name) == 0) return true;
    return false;
}

const Carrier* carrier_of(const MessageTypeInfo& info) {
    for (const auto& c : kCarriers)
        if (c.type == info.type && std::strcmp(c.name, info.name) == 0) return &c;
    return nullptr;
}

}  // namespace

TEST(MessageTypeCoverage, EveryTypeWithAPayloadHasARecord) {
    for (const auto& info : message_type_catalogue()) {
        const bool has = carrier_of(info) != nullptr;
        const bool without = listed(kWithoutRecord, info.name);
        EXPECT_EQ(int(has) + int(without), 1) << info.name;
    }
}

TEST(MessageTypeCoverage, TableNamesCatalogueTypesOnce) {
    std::set<std::string> seen;
    for (const auto& c : kCarriers) {
        EXPECT_TRUE(seen.insert(c.name).second) << "twice: " << c.name;
        bool in_catalogue = false;
        for (const auto& info : message_type_catalogue())
            in_catalogue |= info.type == c.type && std::strcmp(info.name, c.name) == 0;
        EXPECT_TRUE(in_catalogue) << c.name;
    }
    for (const char* name : kWithoutRecord) {
        bool in_catalogue = false;
        for (const auto& info : message_type_catalogue()) in_catalogue |= std::strcmp(info.name, name) == 0;
        EXPECT_TRUE(in_catalogue) << name;
    }
}

TEST(MessageTypeCoverage, EveryCarriedRecordRoundTrips) {
    for (const auto& c : kCarriers) EXPECT_TRUE(c.round_trip()) << c.name << " -> " << c.record;
}
