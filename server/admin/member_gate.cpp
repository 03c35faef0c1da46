// Member gating: the gate state a member is held to, and the role given
// automatically to new accounts.
#include "common/clock.h"
#include "common/protocol/member_admin_records.h"
#include "server/auth/permissions.h"
#include "server/auth/role_manager.h"
#include "server/core/client_session.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"

namespace orvane::server {

// Least form of the gate: lockdown holds new members back for the configured
// hours and slows everyone down; rules count as accepted at the current version.
void OrvaneServer::send_member_gate_state(ClientSession& session) {
    if (!session.authenticated) return;
    MemberGateState gate;
    gate.lockdown = config.lockdown;
    if (config.lockdown) {
        gate.slow_mode_sec = config.lockdown_slowmode_sec;
        const int64_t may_post = session.created_at + int64_t{config.lockdown_new_member_hours} * 3600000;
        if (may_post > now_ms()) gate.can_post_at = may_post;
    }
    gate.rules_text = server_rules;
    gate.rules_version = rules_version;
    gate.rules_accepted = session.rules_accepted_version >= rules_version;
    reply(*this, session, MessageType::MemberGateState, gate);
}

std::string OrvaneServer::validate_auto_role(uint32_t role_id) {
    if (role_id == 0) return "";
    if (role_id == EVERYONE_ROLE_ID) return "Everyone already has @everyone.";
    if (role_id == ADMIN_ROLE_ID) return "The Admin role cannot be given automatically.";
    for (const RoleDescriptor& role : roles->get_all_roles()) {
        if (role.id != role_id) continue;
        if (role.permissions & ADMINISTRATOR)
            return "A role with the Administrator permission cannot be given automatically.";
        return "";
    }
    return "Role not found.";
}

bool OrvaneServer::assign_auto_role(uint32_t user_id) {
    if (config.auto_role_id == 0 || !validate_auto_role(config.auto_role_id).empty()) return true;
    return roles->assign_role(user_id, config.auto_role_id, 0);
}

}  // namespace orvane::server
