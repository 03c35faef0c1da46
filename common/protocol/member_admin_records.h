// Records about members as moderators and the gate see them: encrypted-channel
// members (0x1544-0x1545), member gating and server rules (0x1550-0x1552),
// moderator notes and warnings (0x1560-0x1564), looking up one channel message
// (0x1590-0x1591) and the administrators' member list (0x15A0-0x15A1). Times are
// ms since the epoch unless a field says seconds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/protocol/record_codec.h"
#include "common/protocol/shared_records.h"

namespace orvane {

struct EncChannelMembersRequest {
    uint32_t channel_id = 0;
};
ORVANE_DECLARE_RECORD(EncChannelMembersRequest);

struct EncChannelMember {
    uint32_t user_id = 0;
    std::string username;
    uint32_t added_by = 0;
    std::string added_by_name;  // empty when unknown
    int64_t added_at = 0;
};
ORVANE_DECLARE_RECORD(EncChannelMember);

struct EncChannelMembersResponse {
    uint32_t channel_id = 0;
    std::vector<EncChannelMember> members;
};
ORVANE_DECLARE_RECORD(EncChannelMembersResponse);

struct MemberGateState {
    bool lockdown = false;
    uint32_t slow_mode_sec = 0;  // seconds; 0 when not in lockdown
    int64_t can_post_at = 0;     // 0 unless it lies in the future
    std::string rules_text;
    uint32_t rules_version = 0;
    bool rules_accepted = false;
};
ORVANE_DECLARE_RECORD(MemberGateState);

struct ServerRulesAccept {
    uint32_t rules_version = 0;
};
ORVANE_DECLARE_RECORD(ServerRulesAccept);

struct ServerRulesSet {
    std::string rules_text;  // empty removes the rules
    bool require_reaccept = false;
};
ORVANE_DECLARE_RECORD(ServerRulesSet);

// Readers refuse any other value.
enum class ModNoteKind : uint8_t { Note = 0, Warning = 1 };

struct ModNote {
    uint64_t id = 0;
    ModNoteKind kind = ModNoteKind::Note;
    uint32_t author_id = 0;
    std::string author_name;
    std::string text;
    int64_t created_at = 0;
};
ORVANE_DECLARE_RECORD(ModNote);

struct RoleExpiry {
    uint32_t role_id = 0;
    int64_t expires_at = 0;
};
ORVANE_DECLARE_RECORD(RoleExpiry);

struct ModNotesRequest {
    uint32_t user_id = 0;
};
ORVANE_DECLARE_RECORD(ModNotesRequest);

struct ModNotesResponse {
    bool success = false;
    std::string message;
    uint32_t user_id = 0;
    std::string username;
    int64_t created_at = 0;           // the member's registration
    std::vector<ModNote> notes;       // newest first, at most 200
    std::vector<RoleExpiry> role_expiries;
};
ORVANE_DECLARE_RECORD(ModNotesResponse);

struct ModNoteAdd {
    uint32_t user_id = 0;
    ModNoteKind kind = ModNoteKind::Note;
    std::string text;
};
ORVANE_DECLARE_RECORD(ModNoteAdd);

struct ModNoteDelete {
    uint32_t user_id = 0;
    uint64_t note_id = 0;
};
ORVANE_DECLARE_RECORD(ModNoteDelete);

struct UserWarningNotify {
    std::string text;
    int64_t timestamp = 0;
};
ORVANE_DECLARE_RECORD(UserWarningNotify);

struct MessagePeekRequest {
    uint32_t channel_id = 0;
    uint64_t message_id = 0;
};
ORVANE_DECLARE_RECORD(MessagePeekRequest);

// `status`: 0 found, 1 not found, 2 rate limited. `message` travels only with 0.
struct MessagePeekResponse {
    uint32_t channel_id = 0;
    uint64_t message_id = 0;
    uint8_t status = 0;
    TextMessageBroadcast message;
};
ORVANE_DECLARE_RECORD(MessagePeekResponse);

struct AdminMemberListRequest {
    std::string filter;  // looked for inside user names; empty matches everybody
    uint8_t mode = 0;    // account-state filter of the handler; 0 lists everybody
    uint32_t offset = 0;
    uint32_t limit = 0;  // the handler serves at most 100
};
ORVANE_DECLARE_RECORD(AdminMemberListRequest);

// The four bools travel as one byte: bit 0 disabled, bit 1 awaiting approval,
// bit 2 banned now, bit 3 online.
struct AdminMemberInfo {
    uint32_t id = 0;
    std::string username;
    int64_t created_at = 0;    // ms
    int64_t last_seen_at = 0;  // whole seconds since the epoch, 0 = never
    bool disabled = false;
    bool pending = false;
    bool banned = false;
    bool online = false;
    int64_t ban_expires_at = 0;  // ms, 0 = none or permanent
    std::string ban_reason;
};
ORVANE_DECLARE_RECORD(AdminMemberInfo);

struct AdminMemberListResponse {
    uint32_t total = 0;  // matches before paging
    uint32_t offset = 0;
    std::vector<AdminMemberInfo> members;  // u32 count, at most 100
};
ORVANE_DECLARE_RECORD(AdminMemberListResponse);

}  // namespace orvane
