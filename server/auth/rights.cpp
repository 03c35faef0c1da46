/*
 * Answers the server's permission questions by handing them to the role store (server-wide masks)
 * and to channel access (per-channel visibility and bits). The owner gets separate treatment only
 * in the act-on-target ladder and in handing out bits. may_act_on checks its cases in a fixed
 * order, and act_on_target_refusal turns its answer into text through a table indexed by
 * TargetAction.
 */
#include "server/auth/rights.h"

#include "server/auth/permissions.h"
#include "server/auth/role_manager.h"
#include "server/channels/channel_access.h"
#include "server/core/orvane_server.h"

namespace orvane::server::auth {

// RoleManager::has_permission adds ADMINISTRATOR to `wanted`, so any administrator passes here
// whatever bits are asked.
bool has_server_right(OrvaneServer& server, uint32_t user_id, uint64_t wanted) {
    return server.roles->has_permission(user_id, wanted);
}

bool is_administrator(OrvaneServer& server, uint32_t user_id) {
    return has_server_right(server, user_id, ADMINISTRATOR);
}

// The owner test comes first, so only the owner may hand out ADMINISTRATOR, even to callers who
// hold it. For anyone else every requested bit must already be in their mask. For example, with
// mask 0b0110, bits 0b0100 leave 0 and pass, while 0b1000 leaves 0b1000 and fail.
bool may_hand_out(OrvaneServer& server, uint32_t caller, uint64_t bits) {
    if (server.is_owner(caller)) return true;
    return (bits & ADMINISTRATOR) == 0 && (bits & ~server.roles->get_user_permissions(caller)) == 0;
}

// Asking for no bits (0) reduces the channel check to visibility alone.
bool sees_channel(OrvaneServer& server, uint32_t user_id, uint32_t channel_id) {
    return channels::user_has_channel_access(server, user_id, channel_id, 0);
}

bool has_channel_right(OrvaneServer& server, uint32_t user_id, uint32_t channel_id, uint64_t wanted) {
    return channels::user_has_channel_access(server, user_id, channel_id, wanted);
}

// The owner-target test runs before the actor's privileges, so even an administrator or the owner
// gets TargetIsOwner. An owner acting on himself stops earlier, at Self.
ActOnTarget may_act_on(OrvaneServer& server, uint32_t actor, uint32_t target) {
    if (actor == target) return ActOnTarget::Self;
    if (server.is_owner(target)) return ActOnTarget::TargetIsOwner;
    if (server.is_owner(actor) || is_administrator(server, actor)) return ActOnTarget::Allowed;
    return is_administrator(server, target) ? ActOnTarget::TargetIsAdministrator : ActOnTarget::Allowed;
}

std::string_view act_on_target_refusal(ActOnTarget answer, TargetAction action) {
    struct Texts {
        std::string_view self, owner, administrator;
    };
    // One row per TargetAction, in the enum's order.
    static constexpr Texts kTexts[] = {
        {"You cannot ban yourself", "Cannot ban the server owner", "Cannot ban an administrator"},
        {"", "Cannot modify the server owner's roles", "Cannot modify an administrator's roles"},
        {"You cannot kick yourself", "Cannot kick the server owner", "Cannot kick an administrator"},
        {"", "Cannot move the server owner", "Cannot move an administrator"},
        {"You cannot disable your own account", "Cannot disable the server owner", "Cannot disable an administrator"},
    };
    // The row is picked by the enum's numeric value, so each new TargetAction needs a row here in
    // the same position. An empty self text (ChangeRoles, Move) means acting on oneself goes on.
    const Texts& t = kTexts[static_cast<int>(action)];
    switch (answer) {
        case ActOnTarget::Self: return t.self;
        case ActOnTarget::TargetIsOwner: return t.owner;
        case ActOnTarget::TargetIsAdministrator: return t.administrator;
        case ActOnTarget::Allowed: break;
    }
    return "";
}

}  // namespace orvane::server::auth
