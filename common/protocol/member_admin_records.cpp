/*
 * Binds the member, rules, moderator-note, message-peek and admin member-list records to the
 * record codec, fields in wire order. ModNote and ModNoteAdd bound kind with below<2>.
 * AdminMemberInfo packs its four flags through bits. AdminMemberListResponse caps members with
 * list<uint32_t, 100>. MessagePeekResponse ends in a custom step whose writer, reader and sample
 * filler share one rule: a message follows the status byte only when status is 0.
 */
#include "common/protocol/member_admin_records.h"

#include "common/protocol/record_checks.h"

namespace orvane {

ORVANE_RECORD(EncChannelMembersRequest, f(&R::channel_id))

ORVANE_RECORD(EncChannelMember, f(&R::user_id), f(&R::username), f(&R::added_by), f(&R::added_by_name),
              f(&R::added_at))

ORVANE_RECORD(EncChannelMembersResponse, f(&R::channel_id), f(&R::members))

ORVANE_RECORD(MemberGateState, f(&R::lockdown), f(&R::slow_mode_sec), f(&R::can_post_at), f(&R::rules_text),
              f(&R::rules_version), f(&R::rules_accepted))

ORVANE_RECORD(ServerRulesAccept, f(&R::rules_version))

ORVANE_RECORD(ServerRulesSet, f(&R::rules_text), f(&R::require_reaccept))

ORVANE_RECORD(ModNote, f(&R::id), below<2>(&R::kind), f(&R::author_id), f(&R::author_name), f(&R::text),
              f(&R::created_at))

ORVANE_RECORD(RoleExpiry, f(&R::role_id), f(&R::expires_at))

ORVANE_RECORD(ModNotesRequest, f(&R::user_id))

ORVANE_RECORD(ModNotesResponse, f(&R::success), f(&R::message), f(&R::user_id), f(&R::username), f(&R::created_at),
              f(&R::notes), f(&R::role_expiries))

ORVANE_RECORD(ModNoteAdd, f(&R::user_id), below<2>(&R::kind), f(&R::text))

ORVANE_RECORD(ModNoteDelete, f(&R::user_id), f(&R::note_id))

ORVANE_RECORD(UserWarningNotify, f(&R::text), f(&R::timestamp))

ORVANE_RECORD(MessagePeekRequest, f(&R::channel_id), f(&R::message_id))

namespace {

using wire::Step;

// The message follows only a status of 0 (found); any other status ends the record.
void write_peeked(BinaryWriter& w, const MessagePeekResponse& r) {
    // Status goes first, because the reader decides from it alone whether a message comes next.
    w.write_u8(r.status);
    if (r.status == 0) serialize(w, r.message);
}

// Returns Done on a non-zero status, so nothing more is read and message keeps whatever it held.
// Fail covers a missing status byte or a broken message.
Step read_peeked(BinaryReader& rd, MessagePeekResponse& r) {
    if (!wire::get(rd, r.status)) return Step::Fail;
    if (r.status != 0) return Step::Done;
    return wire::get(rd, r.message) ? Step::Next : Step::Fail;
}

// The sample always takes status 0, so a generated record carries a message and covers the longer
// path.
void fill_peeked(MessagePeekResponse& r, wire::SampleGen& g) {
    r.status = 0;
    wire_sample(r.message, g);
}

}  // namespace

// Tailed because the found message has optional tails of its own.
ORVANE_RECORD(MessagePeekResponse, f(&R::channel_id), f(&R::message_id),
              Custom<R, true>{write_peeked, read_peeked, fill_peeked})

ORVANE_RECORD(AdminMemberListRequest, f(&R::filter), f(&R::mode), f(&R::offset), f(&R::limit))

ORVANE_RECORD(AdminMemberInfo, f(&R::id), f(&R::username), f(&R::created_at), f(&R::last_seen_at),
              bits(&R::disabled, &R::pending, &R::banned, &R::online), f(&R::ban_expires_at), f(&R::ban_reason))

ORVANE_RECORD(AdminMemberListResponse, f(&R::total), f(&R::offset), list<uint32_t, 100>(&R::members))

}  // namespace orvane
