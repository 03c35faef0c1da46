// Every message type that carries a record has one: a table from each type to
// the record it carries, checked against the catalogue and round-tripped.
//
// The table holds the blocks whose records exist in this tree (0x10xx-0x15xx).
// To cover another block, add its CARRIES lines and widen `covered`.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "common/protocol/account_records.h"
#include "common/protocol/automod_records.h"
#include "common/protocol/dm_thread_records.h"
#include "common/protocol/gif_records.h"
#include "common/protocol/health_records.h"
#include "common/protocol/member_admin_records.h"
#include "common/protocol/message_type.h"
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
    const auto bytes = test::encode(sample);
    T back{};
    return test::decode(bytes.data(), bytes.size(), back) && test::encode(back) == bytes;
}

struct Carrier {
    MessageType type;
    const char* name;  // the enumerator; tells 0x0111's two directions apart
    const char* record;
    bool (*round_trip)();
};

#define CARRIES(Type, Record) Carrier{MessageType::Type, #Type, #Record, &round_trips<Record>}

const Carrier kCarriers[] = {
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

// The profile-banner messages carry the avatar records; add them to kCarriers
// (UserBannerUpload -> UserAvatarUpload, ...Response -> UserAvatarUploadResponse,
// UserBannerRequest -> UserAvatarRequest, UserBannerResponse -> UserAvatarResponse)
// once those records are in the tree, and drop this list.
const char* const kCarriedByAvatarRecords[] = {
    "UserBannerUpload", "UserBannerUploadResponse", "UserBannerRequest", "UserBannerResponse"};

bool covered(uint16_t id) { return id >= 0x1000; }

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
        if (!covered(static_cast<uint16_t>(info.type))) continue;
        const bool has = carrier_of(info) != nullptr;
        const bool without = listed(kWithoutRecord, info.name);
        const bool elsewhere = listed(kCarriedByAvatarRecords, info.name);
        EXPECT_EQ(int(has) + int(without) + int(elsewhere), 1) << info.name;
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
