/*
 * Carries out the single-member moderation actions. It finds a member's logged-in session through
 * the connection manager's per-user index. Approve and deny first read the account's standing and
 * stop unless it is pending. They then change the store, and only after that tell a logged-in
 * session. Mute and unmute share one path that stores the change before broadcasting it, so a
 * refused store announces nothing.
 */
#include "server/admin/member_actions.h"

#include <optional>

#include "common/protocol/shared_records.h"
#include "server/admin/approval_store.h"
#include "server/auth/account_store.h"
#include "server/auth/role_manager.h"
#include "server/net/client_session.h"
#include "server/net/connection_manager.h"
#include "server/db/database.h"
#include "server/core/drop_session.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"

namespace orvane::server::admin {
namespace {

// The account's row, when it is pending; otherwise why not.
ApprovalOutcome pending_account(Database& db, uint32_t user_id) {
    // No row gives NotFound. Otherwise the username is returned either way, and Done here only
    // means "pending, go on".
    const std::optional<accounts::Standing> state = accounts::standing(db, user_id);
    if (!state) return {MemberActionResult::NotFound, ""};
    return {state->pending ? MemberActionResult::Done : MemberActionResult::NotPending, state->username};
}

MemberActionResult change_mute(OrvaneServer& server, const MuteChange& change, bool muted) {
    // A lift always stores expiry 0, whatever the change carries.
    const int64_t expires_at = muted ? change.expires_at : 0;
    // The broadcast below runs only once the role store has accepted the change.
    if (!server.roles->set_mute(change.user_id, change.type, muted, change.stored_by, expires_at, change.reason))
        return MemberActionResult::Failed;
    server.broadcast_mute_state(change.user_id, change.type, muted, change.announced_by, expires_at, change.reason);
    return MemberActionResult::Done;
}

}  // namespace

ClientSession* member_session(OrvaneServer& server, uint32_t user_id) {
    // From the login index, not a walk over every session: the first by id,
    // as the table orders them.
    const std::vector<uint32_t>* ids = server.connections->find_user_sessions(user_id);
    // A user with no entry in the index has no session.
    if (!ids) return nullptr;
    ClientSession* first = nullptr;
    for (uint32_t id : *ids) {
        ClientSession* s = server.connections->get_session(id);
        // Each id is checked against the live table, because an entry may be stale or not yet
        // logged in. If the ids {7, 3} are both logged in as the user, session 3 wins.
        if (s && s->authenticated && s->user_id == user_id && (!first || s->id < first->id)) first = s;
    }
    return first;
}

ApprovalOutcome approve_member(OrvaneServer& server, uint32_t user_id) {
    ApprovalOutcome outcome = pending_account(*server.db, user_id);
    if (outcome.result != MemberActionResult::Done) return outcome;
    // An approval that was not stored is not reported as done.
    if (!accounts::clear_pending(*server.db, user_id)) {
        outcome.result = MemberActionResult::Failed;
        return outcome;
    }
    if (ClientSession* s = member_session(server, user_id)) {
        // The in-memory flag is cleared so the open session can act at once, without logging in
        // again.
        s->pending_approval = false;
        notice(server, *s, "Your account has been approved! Welcome!");
        server.send_my_permissions(*s);
    }
    return outcome;
}

ApprovalOutcome deny_member(OrvaneServer& server, uint32_t user_id, const std::string& reason) {
    ApprovalOutcome outcome = pending_account(*server.db, user_id);
    if (outcome.result != MemberActionResult::Done) return outcome;
    // A failed delete returns before any notice, so the member is not told and stays connected.
    if (!delete_account(*server.db, *server.roles, user_id)) {
        outcome.result = MemberActionResult::Failed;
        return outcome;
    }
    if (ClientSession* s = member_session(server, user_id)) {
        // An empty reason gives "Your registration has been denied.", and "spam" gives "Your
        // registration has been denied: spam".
        kick_member(server, s,
                    "Your registration has been denied" + (reason.empty() ? std::string(".") : ": " + reason));
    }
    return outcome;
}

MemberActionResult kick_member(OrvaneServer& server, ClientSession* target, const std::string& text) {
    if (!target) return MemberActionResult::NotOnline;
    notice(server, *target, text);
    // Everything queued is flushed before the drop, so the notice is sent before the connection
    // closes.
    server.connections->flush_all();
    drop_session(server, *target, "");
    return MemberActionResult::Done;
}

MemberActionResult mute_member(OrvaneServer& server, const MuteChange& change) {
    return change_mute(server, change, true);
}

MemberActionResult unmute_member(OrvaneServer& server, const MuteChange& change) {
    return change_mute(server, change, false);
}

}  // namespace orvane::server::admin
