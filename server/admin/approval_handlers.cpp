// Approval of pending members: the pending list, approve and deny. The
// actions themselves are shared with the console (member_actions.h); a
// refusal is a typed reply and changes nothing.
#include <cstdio>

#include "common/protocol/moderation_records.h"
#include "server/admin/approval_store.h"
#include "server/admin/member_actions.h"
#include "server/auth/permissions.h"
#include "server/auth/role_manager.h"
#include "server/core/client_session.h"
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

constexpr const char* ADMIN_REQUIRED = "Administrator permission required";

// Replies success when `refusal` is empty, else the refusal; true when done.
template <class Response>
bool answer(OrvaneServer& server, ClientSession& session, MessageType type, const std::string& refusal) {
    reply(server, session, type, Response{refusal.empty(), refusal});
    return refusal.empty();
}

}  // namespace

// The route holds the ADMINISTRATOR mask.
void OrvaneServer::handle_pending_users_list(ClientSession& session) {
    reply(*this, session, MessageType::PendingUsersResponse,
          PendingUsersResponse{admin::pending_members(*db), config.require_approval});
}

void OrvaneServer::handle_user_approve(ClientSession& session, BinaryReader& reader) {
    UserApproveRequest request;
    if (!deserialize(reader, request)) return;
    constexpr MessageType type = MessageType::UserApproveResponse;
    if (!roles->has_permission(session.user_id, ADMINISTRATOR)) {
        answer<UserApproveResponse>(*this, session, type, ADMIN_REQUIRED);
        return;
    }
    const admin::ApprovalOutcome outcome = admin::approve_member(*this, request.user_id);
    if (!answer<UserApproveResponse>(*this, session, type,
                                     refusal_text(outcome.result, "Could not approve the account")))
        return;
    log_audit(session.user_id, session.username, "user_approve", "user", request.user_id, outcome.username, "");
    std::printf("[Admin] %s approved user '%s' (id=%u)\n", session.username.c_str(), outcome.username.c_str(),
                request.user_id);
}

void OrvaneServer::handle_user_deny(ClientSession& session, BinaryReader& reader) {
    UserDenyRequest request;
    if (!deserialize(reader, request)) return;
    constexpr MessageType type = MessageType::UserDenyResponse;
    if (!roles->has_permission(session.user_id, ADMINISTRATOR)) {
        answer<UserDenyResponse>(*this, session, type, ADMIN_REQUIRED);
        return;
    }
    const admin::ApprovalOutcome outcome = admin::deny_member(*this, request.user_id, request.reason);
    if (!answer<UserDenyResponse>(*this, session, type, refusal_text(outcome.result, "Could not delete the account")))
        return;
    log_audit(session.user_id, session.username, "user_deny", "user", request.user_id, outcome.username,
              request.reason);
    std::printf("[Admin] %s denied user '%s' (id=%u): %s\n", session.username.c_str(), outcome.username.c_str(),
                request.user_id, request.reason.empty() ? "(no reason)" : request.reason.c_str());
}

}  // namespace orvane::server
