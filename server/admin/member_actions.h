// The moderation actions on one member that the operator console and the
// administrators' requests share: approve, deny, kick, mute and unmute. Each
// does the action and tells the member; what the caller prints, replies or
// audits is the caller's. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "server/auth/mute_type.h"
#include "server/core/server_fwd.h"

namespace orvane::server::admin {

enum class MemberActionResult {
    Done,
    NotFound,    // no account row could be read
    NotPending,  // approve or deny of an account that is not awaiting approval
    NotOnline,   // kick without a logged-in session
    Failed,      // the store refused the change; nothing changed
};

// The user's first logged-in session, or null.
ClientSession* member_session(OrvaneServer& server, uint32_t user_id);

struct ApprovalOutcome {
    MemberActionResult result = MemberActionResult::NotFound;
    std::string username;  // the account's, once its row was read
};

// Clears the account's pending flag; a logged-in session may act at once and
// gets the welcome notice and its permissions.
ApprovalOutcome approve_member(OrvaneServer& server, uint32_t user_id);
// Deletes a pending account with its role rows (both or neither); a logged-in
// session then gets the denial notice, with ": reason" when one is given, and
// is thrown out. Failed (nothing removed, nobody told) when other rows still
// name the account.
ApprovalOutcome deny_member(OrvaneServer& server, uint32_t user_id, const std::string& reason);
// Throws a member out: sends `target` the notice, flushes every session's
// output (so the notice leaves first) and drops the session. Null target:
// NotOnline.
MemberActionResult kick_member(OrvaneServer& server, ClientSession* target, const std::string& text);

struct MuteChange {
    uint32_t user_id = 0;
    MuteType type = MuteType::Both;
    uint32_t stored_by = 0;     // the acting account the stored row names
    uint32_t announced_by = 0;  // muted_by in the broadcast; 0 = the console
    int64_t expires_at = 0;     // ms; 0 = until lifted (a lift always stores 0)
    std::string reason;
};
// Stores the mute and announces it to everyone (the member also gets new
// permissions). Failed when the role store refused; nothing is announced then.
MemberActionResult mute_member(OrvaneServer& server, const MuteChange& change);
MemberActionResult unmute_member(OrvaneServer& server, const MuteChange& change);

}  // namespace orvane::server::admin
