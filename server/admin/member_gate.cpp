// Member gating on the server: the gate built from the settings and the
// session, the posting check, slow mode, the gate state members are sent and
// the lockdown's announcement.
#include "server/admin/member_gate.h"

#include <cstdio>
#include <map>
#include <utility>

#include "common/clock.h"
#include "common/protocol/member_admin_records.h"
#include "server/auth/permissions.h"
#include "server/auth/rights.h"
#include "server/auth/role_manager.h"
#include "server/channels/channel_manager.h"
#include "server/net/client_session.h"
#include "server/net/connection_manager.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"

namespace orvane::server {

namespace admin {

MemberGateConfig gate_config(const OrvaneServer& server) {
    const ServerConfig& c = server.config;
    return {c.lockdown,           c.lockdown_slowmode_sec,        c.lockdown_new_member_hours,
            c.min_account_age_min, !server.server_rules.text().empty(), server.server_rules.version()};
}

MemberStatus member_status(OrvaneServer& server, const ClientSession& session) {
    const bool exempt = auth::has_server_right(server, session.user_id, MODERATE_MESSAGES | KICK_USERS);
    return {session.created_at, session.rules_accepted_version, exempt};
}

bool check_posting(OrvaneServer& server, ClientSession& session) {
    const MemberGateConfig gate = gate_config(server);
    const int64_t now = now_ms();
    // The exemption only lifts holds, so a member whom nothing holds needs no
    // permission lookup: most posts end here.
    if (posting_block_reason(gate, {session.created_at, session.rules_accepted_version, false}, now).empty())
        return true;
    const std::string reason = posting_block_reason(gate, member_status(server, session), now);
    if (reason.empty()) return true;
    notice(server, session, reason);
    return false;
}

uint32_t slow_mode_sec_for(OrvaneServer& server, uint32_t user_id, uint32_t channel_id) {
    // Runs on every post: ask only the questions the answer still depends on.
    if (auth::has_server_right(server, user_id, BYPASS_SLOWMODE)) return 0;
    MemberGateConfig gate = gate_config(server);
    if (gate.lockdown && auth::has_server_right(server, user_id, MODERATE_MESSAGES | KICK_USERS))
        gate.lockdown = false;
    return effective_slow_mode_sec(server.channels->get_slow_mode_sec(channel_id), gate, false);
}

namespace {

// The state for a member of `status` under `gate`; only the wait and the
// acceptance differ between members.
MemberGateState state_of(const OrvaneServer& server, const MemberGateConfig& gate, const MemberStatus& status,
                         int64_t now_ms) {
    MemberGateState state;
    state.lockdown = gate.lockdown;
    state.slow_mode_sec = gate.lockdown ? gate.lockdown_slowmode_sec : 0;
    const int64_t allowed = post_allowed_at(gate, status);
    if (allowed > now_ms) state.can_post_at = allowed;
    state.rules_text = server.server_rules.text();
    state.rules_version = server.server_rules.version();
    state.rules_accepted = !rules_pending(gate, status);
    return state;
}

}  // namespace

MemberGateState gate_state_for(OrvaneServer& server, const ClientSession& session, int64_t now_ms) {
    return state_of(server, gate_config(server), member_status(server, session), now_ms);
}

void broadcast_member_gate_state(OrvaneServer& server) {
    // With long rules most receivers share a handful of frames instead of
    // a copy each: members alike in wait and acceptance get the same bytes.
    const MemberGateConfig gate = gate_config(server);
    const int64_t now = now_ms();
    std::map<std::pair<int64_t, bool>, SharedFrame> frames;
    server.connections->for_each_session([&](ClientSession& s) {
        if (!s.authenticated) return;
        const MemberStatus status = member_status(server, s);
        const int64_t allowed = post_allowed_at(gate, status);
        SharedFrame& frame = frames[{allowed > now ? allowed : 0, !rules_pending(gate, status)}];
        if (!frame) frame = frame_for(MessageType::MemberGateState, payload_of(state_of(server, gate, status, now)));
        if (frame) s.send_packet(frame);
    });
}

void on_lockdown_changed(OrvaneServer& server) {
    broadcast_member_gate_state(server);
    const ServerConfig& c = server.config;
    const std::string text = c.lockdown ? "This server is now in lockdown: slow mode is " +
                                              std::to_string(c.lockdown_slowmode_sec) +
                                              " seconds, and new accounts cannot register or post."
                                        : "The lockdown has ended.";
    to_sessions(server, MessageType::ServerNotice, ServerNotice{text});
    std::printf("[Server] Lockdown %s\n", c.lockdown ? "ON" : "OFF");
}

}  // namespace admin

void OrvaneServer::send_member_gate_state(ClientSession& session) {
    if (!session.authenticated) return;
    reply(*this, session, MessageType::MemberGateState, admin::gate_state_for(*this, session, now_ms()));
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
