// Approval of pending members: the pending list, approve and deny. The
// actions themselves are shared with the console (member_actions.h); a
// refusal is a typed reply and changes nothing.
#include <cstdio>
#include <optional>

#include "common/protocol/moderation_records.h"
#include "server/admin/member_actions.h"
#include "server/auth/account_store.h"
#include "server/auth/rights.h"
#include "server/db/pass_transaction.h"
#include "server/net/client_session.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"

namespace orvane::server {
namespace {

// The refusal text of an approve or deny that did not happen; empty when done.
std::string refusal_text(admin::MemberActionResult result, const char* failed) {
    switch (result) {
        case admin::MemberActionResult::Done: return "";
        case admin::MemberActionResult::NotFound: return "User not found";
        case admin::MemberActionResult::NotPending: return "User is not pending approval";
        default: return failed;
    }
}

// Checks the caller's right, runs `act` and replies `Response` with the
// outcome; the outcome when the action was done.
template <class Response, class Act>
std::optional<admin::ApprovalOutcome> decide(OrvaneServer& server, ClientSession& session, MessageType type,
                                             const char* failed, Act act) {
    std::optional<admin::ApprovalOutcome> outcome;
    std::string refusal = "Administrator permission required";
    if (auth::is_administrator(server, session.user_id)) {
        outcome = act();
        refusal = refusal_text(outcome->result, failed);
    }
    reply(server, session, type, Response{refusal.empty(), refusal});
    return refusal.empty() ? outcome : std::nullopt;
}

}  // namespace

// The route holds the ADMINISTRATOR mask.
void OrvaneServer::handle_pending_users_list(ClientSession& session) {
    reply(*this, session, MessageType::PendingUsersResponse,
          PendingUsersResponse{accounts::pending_accounts(*db), config.require_approval});
}

void OrvaneServer::handle_user_approve(ClientSession& session, BinaryReader& reader) {
    UserApproveRequest request;
    if (!deserialize(reader, request)) return;
    const auto done = decide<UserApproveResponse>(*this, session, MessageType::UserApproveResponse,
                                                  "Could not approve the account",
                                                  [&] { return admin::approve_member(*this, request.user_id); });
    if (!done) return;
    log_audit(session.user_id, session.username, "user_approve", "user", request.user_id, done->username, "");
    after_commit(*db, [by = session.username, name = done->username, target = request.user_id] {
        std::printf("[Admin] %s approved user '%s' (id=%u)\n", by.c_str(), name.c_str(), target);
    });
}

void OrvaneServer::handle_user_deny(ClientSession& session, BinaryReader& reader) {
    UserDenyRequest request;
    if (!deserialize(reader, request)) return;
    const auto done = decide<UserDenyResponse>(
        *this, session, MessageType::UserDenyResponse, "Could not delete the account",
        [&] { return admin::deny_member(*this, request.user_id, request.reason); });
    if (!done) return;
    log_audit(session.user_id, session.username, "user_deny", "user", request.user_id, done->username,
              request.reason);
    after_commit(*db, [by = session.username, name = done->username, target = request.user_id,
                       reason = request.reason] {
        std::printf("[Admin] %s denied user '%s' (id=%u): %s\n", by.c_str(), name.c_str(), target,
                    reason.empty() ? "(no reason)" : reason.c_str());
    });
}

}  // namespace orvane::server
