// Role administration: the role list, and creating, changing, deleting,
// giving and taking away roles. Every refusal is a typed reply that changes
// nothing; the owner alone may touch the built-in roles, and anyone else may
// only create, change, give, take away or delete roles whose bits
// auth::may_hand_out lets him hand out (never ADMINISTRATOR).
#include <algorithm>
#include <optional>
#include <string>

#include "common/clock.h"
#include "common/protocol/moderation_records.h"
#include "server/admin/member_gate.h"
#include "server/admin/role_list.h"
#include "server/auth/account_store.h"
#include "server/auth/rights.h"
#include "server/auth/role_manager.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"
#include "server/db/database.h"
#include "server/net/client_session.h"
#include "server/net/connection_manager.h"

namespace orvane::server {
namespace {

using admin::announce_roles;
using admin::role_list;

constexpr const char* NO_RIGHT = "You don't have permission to manage roles";
constexpr const char* BAD_NAME = "Role name must be 1-64 characters";
constexpr const char* TOO_FAST = "Too many changes. Please wait.";
// This counts bytes, so a name of 64 two-byte UTF-8 characters is 128 bytes and fails good_name.
constexpr size_t NAME_MAX_BYTES = 64;
// A timed role lasts at most a year; a longer request is cut, not refused.
constexpr uint32_t MAX_ROLE_MINUTES = 525600;

// This is a linear scan of every role. An unknown id gives 0, so the checks that use it then weigh
// only what the request itself adds.
uint64_t role_bits(RoleManager& roles, uint32_t role_id) {
    for (const RoleDescriptor& r : roles.get_all_roles())
        if (r.id == role_id) return r.permissions;
    return 0;
}

bool good_name(const std::string& name) { return !name.empty() && name.size() <= NAME_MAX_BYTES; }

// Why the caller may not give (`assign`) or take away role `role_id` from
// `target`; empty when he may.
std::string assign_refusal(OrvaneServer& server, uint32_t caller, const RoleAssignRequest& request) {
    // The checks run in order and the first refusal wins: Admin, then the role's bits, then the
    // target, then the owner's own Admin role.
    const uint64_t bits = role_bits(*server.roles, request.role_id);
    // A custom role carrying the ADMINISTRATOR bit counts as the Admin role here, so only the
    // owner gives or takes it.
    const bool makes_administrator = request.role_id == ADMIN_ROLE_ID || (bits & ADMINISTRATOR) != 0;
    if (makes_administrator && !server.is_owner(caller))
        return request.assign ? "Only the server owner can grant the Admin role"
                              : "Only the server owner can remove the Admin role";
    if (!auth::may_hand_out(server, caller, bits))
        return request.assign ? "Cannot grant a role with permissions you don't have"
                              : "Cannot remove a role with permissions you don't have";
    // This is reached only once the role itself may be handed out. The target check then decides
    // whether this member may be acted on at all.
    const auto target = auth::may_act_on(server, caller, request.user_id);
    if (auto why = auth::act_on_target_refusal(target, auth::TargetAction::ChangeRoles); !why.empty())
        return std::string(why);
    // Giving the owner the Admin role is still allowed; only taking it from him is refused here.
    if (!request.assign && request.role_id == ADMIN_ROLE_ID && server.is_owner(request.user_id))
        return "Cannot remove Admin role from the server owner";
    return "";
}

}  // namespace

// No right is checked, so any session reaching this route gets the full list with members.
void OrvaneServer::handle_role_list_request(ClientSession& session) {
    reply(*this, session, MessageType::RoleListResponse, role_list(*roles));
}

void OrvaneServer::handle_role_create(ClientSession& session, BinaryReader& reader) {
    RoleCreateRequest request;
    if (!deserialize(reader, request)) return;
    auto refuse = [&](const char* why) {
        reply(*this, session, MessageType::RoleCreateResponse, RoleCreateResponse{false, 0, why});
    };
    if (!auth::has_server_right(*this, session.user_id, MANAGE_ROLES)) return refuse(NO_RIGHT);
    if (!auth::may_hand_out(*this, session.user_id, request.permissions))
        return refuse("Cannot create a role with permissions you don't have");
    if (!good_name(request.name)) return refuse(BAD_NAME);
    // The rate check follows the cheap refusals, so a request refused for rights, bits or name
    // never reaches the limiter. Rate::Moderation keyed by user id is the same bucket the MOTD and
    // broadcast handlers draw on.
    if (!rate_limiter->allow(Rate::Moderation, std::to_string(session.user_id))) return refuse(TOO_FAST);
    const uint32_t id = roles->create_role(request.name, request.permissions, request.color, request.position);
    // create_role signals failure with id 0, so 0 is never sent back as a new role's id.
    if (id == 0) return refuse("Failed to create role (name may already exist)");
    log_audit(session.user_id, session.username, "role_create", "role", id, request.name, "");
    reply(*this, session, MessageType::RoleCreateResponse, RoleCreateResponse{true, id, ""});
    // With false, only the list goes out and no session's permissions are resent, because this
    // handler has given the new role to nobody.
    announce_roles(*this, false);
}

void OrvaneServer::handle_role_update(ClientSession& session, BinaryReader& reader) {
    RoleUpdateRequest request;
    if (!deserialize(reader, request)) return;
    auto answer = [&](const std::string& why) {
        reply(*this, session, MessageType::RoleUpdateResponse, RoleUpdateResponse{why.empty(), why});
    };
    const uint32_t caller = session.user_id;
    if (!auth::has_server_right(*this, caller, MANAGE_ROLES)) return answer(NO_RIGHT);
    if ((request.role_id == EVERYONE_ROLE_ID || request.role_id == ADMIN_ROLE_ID) && !is_owner(caller))
        return answer("Only the server owner can edit built-in roles");
    // Old and new bits are joined, so a caller can neither add bits he lacks nor strip them. A
    // role holding a bit he cannot hand out is refused even if the new mask drops that bit.
    if (!auth::may_hand_out(*this, caller, role_bits(*roles, request.role_id) | request.permissions))
        return answer("Cannot edit a role with permissions you don't have");
    if (!good_name(request.name)) return answer(BAD_NAME);
    if (!rate_limiter->allow(Rate::Moderation, std::to_string(caller))) return answer(TOO_FAST);
    // The position is not passed; only name, permissions and colour change.
    if (!roles->update_role(request.role_id, request.name, request.permissions, request.color))
        return answer("Failed to update role");
    log_audit(caller, session.username, "role_update", "role", request.role_id, request.name, "");
    answer("");
    // With true, holders' rights may have changed, so every logged-in session is also sent its
    // permissions.
    announce_roles(*this, true);
}

void OrvaneServer::handle_role_delete(ClientSession& session, BinaryReader& reader) {
    RoleDeleteRequest request;
    if (!deserialize(reader, request)) return;
    auto answer = [&](const std::string& why) {
        reply(*this, session, MessageType::RoleDeleteResponse, RoleDeleteResponse{why.empty(), why});
    };
    const uint32_t caller = session.user_id;
    if (!auth::has_server_right(*this, caller, MANAGE_ROLES)) return answer(NO_RIGHT);
    // Every id up to ADMIN_ROLE_ID, 0 included, counts as built-in.
    if (request.role_id <= ADMIN_ROLE_ID) return answer("Cannot delete built-in roles");
    if (!auth::may_hand_out(*this, caller, role_bits(*roles, request.role_id)))
        return answer("Cannot delete a role with permissions you don't have");
    if (!rate_limiter->allow(Rate::Moderation, std::to_string(caller))) return answer(TOO_FAST);
    if (!roles->delete_role(request.role_id)) return answer("Failed to delete role");
    log_audit(caller, session.username, "role_delete", "role", request.role_id, "", "");
    answer("");
    announce_roles(*this, true);
}

void OrvaneServer::handle_role_assign(ClientSession& session, BinaryReader& reader) {
    RoleAssignRequest request;
    if (!deserialize(reader, request)) return;
    auto answer = [&](const std::string& why) {
        reply(*this, session, MessageType::RoleAssignResponse, RoleAssignResponse{why.empty(), why});
    };
    const uint32_t caller = session.user_id;
    if (!auth::has_server_right(*this, caller, MANAGE_ROLES)) return answer(NO_RIGHT);
    if (std::string why = assign_refusal(*this, caller, request); !why.empty()) return answer(why);
    if (!rate_limiter->allow(Rate::Moderation, std::to_string(caller))) return answer(TOO_FAST);

    const int64_t now = now_ms();
    // Removal and a duration of 0 give 0, a role without end. The product is taken in int64
    // because at the cap 525600 × 60000 = 31,536,000,000 ms, which is past 32 bits; 90 minutes
    // gives now + 5,400,000.
    const int64_t expires_at =
        !request.assign || request.duration_minutes == 0
            ? 0
            : now + int64_t{std::min(request.duration_minutes, MAX_ROLE_MINUTES)} * 60000;
    // The account check runs only when giving, and it short-circuits so no role is stored for an
    // id without an account.
    const bool done = request.assign ? !accounts::missing(*db, request.user_id) &&
                                           roles->assign_role(request.user_id, request.role_id, expires_at)
                                     : roles->remove_role(request.user_id, request.role_id);
    if (!done) return answer("Failed to update role assignment");
    const RoleAssignResponse ok{true, ""};
    reply(*this, session, MessageType::RoleAssignResponse, ok);

    std::string details = "role " + std::to_string(request.role_id);
    // A 90-minute role gives "role 7 for " followed by format_wait of 5,400,000 ms.
    if (expires_at > 0) details += " for " + admin::format_wait(expires_at - now);
    log_audit(caller, session.username, request.assign ? "role_assign" : "role_unassign", "user", request.user_id,
              "", details);
    // The target's sessions get their new permissions, and the caller's other sessions get the
    // same success reply, skipping the one already answered.
    send_permissions_to_user(request.user_id);
    to_user_except(*this, caller, &session, MessageType::RoleAssignResponse, ok);
}

}  // namespace orvane::server
