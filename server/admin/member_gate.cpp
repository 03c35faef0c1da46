// Member gating on the server: the gate built from the settings and the
// session, the posting check, slow mode, and the gate state members are sent.
#include "server/admin/member_gate.h"

#include "common/clock.h"
#include "common/protocol/member_admin_records.h"
#include "server/auth/permissions.h"
#include "server/auth/rights.h"
#include "server/auth/role_manager.h"
#include "server/channels/channel_manager.h"
#include "server/net/client_session.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"

namespace orvane::server {

namespace admin {

MemberGateConfig gate_config(const OrvaneServer& server) {
    const ServerConfig& c = server.config;
    return {c.lockdown,           c.lockdown_slowmode_sec,        c.lockdown_new_member_hours,
            c.min_account_age_min, !server.server_rules.empty(), server.rules_version};
}

MemberStatus member_status(OrvaneServer& server, const ClientSession& session) {
    const bool exempt = auth::has_server_right(server, session.user_id, MODERATE_MESSAGES | KICK_USERS);
    return {session.created_at, session.rules_accepted_version, exempt};
}

bool check_posting(OrvaneServer& server, ClientSession& session) {
    const std::string reason = posting_block_reason(gate_config(server), member_status(server, session), now_ms());
    if (reason.empty()) return true;
    notice(server, session, reason);
    return false;
}

uint32_t slow_mode_sec_for(OrvaneServer& server, uint32_t user_id, uint32_t channel_id) {
    const bool bypass = auth::has_server_right(server, user_id, BYPASS_SLOWMODE);
    MemberGateConfig gate = gate_config(server);
    if (auth::has_server_right(server, user_id, MODERATE_MESSAGES | KICK_USERS)) gate.lockdown = false;
    return effective_slow_mode_sec(server.channels->get_slow_mode_sec(channel_id), gate, bypass);
}

}  // namespace admin

void OrvaneServer::send_member_gate_state(ClientSession& session) {
    if (!session.authenticated) return;
    const admin::MemberGateConfig gate = admin::gate_config(*this);
    const admin::MemberStatus status = admin::member_status(*this, session);
    MemberGateState state;
    state.lockdown = gate.lockdown;
    state.slow_mode_sec = gate.lockdown ? gate.lockdown_slowmode_sec : 0;
    const int64_t allowed = admin::post_allowed_at(gate, status);
    if (allowed > now_ms()) state.can_post_at = allowed;
    state.rules_text = server_rules;
    state.rules_version = rules_version;
    state.rules_accepted = !admin::rules_pending(gate, status);
    reply(*this, session, MessageType::MemberGateState, state);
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
