// Administration services the session start and registration rely on: the
// report count, the file whitelist, the message of the day, the member gate
// and the automatic role.
#include "common/clock.h"
#include "common/protocol/automod_records.h"
#include "common/protocol/member_admin_records.h"
#include "common/protocol/message_type.h"
#include "common/protocol/moderation_records.h"
#include "server/auth/permissions.h"
#include "server/auth/role_manager.h"
#include "server/core/connection_manager.h"
#include "server/core/database.h"
#include "server/core/orvane_server.h"
#include "server/media/media_store.h"

namespace orvane::server {

void OrvaneServer::notify_report_count(ClientSession* session) {
    uint32_t open_count = 0;
    {
        auto stmt = db->prepare("SELECT COUNT(*) FROM message_reports WHERE status = 0");
        if (stmt.valid() && stmt.step()) open_count = static_cast<uint32_t>(stmt.col_int64(0));
    }
    BinaryWriter w;
    serialize(w, ReportCountNotify{open_count});
    if (session) {
        if (roles->has_permission(session->user_id, MODERATE_MESSAGES))
            send_to(*session, MessageType::ReportCountNotify, w);
        return;
    }
    for (ClientSession* s : connections->get_all_sessions()) {
        if (s->authenticated && roles->has_permission(s->user_id, MODERATE_MESSAGES))
            send_to(*s, MessageType::ReportCountNotify, w);
    }
}

void OrvaneServer::handle_file_whitelist_get(ClientSession& session) {
    const MediaStore::Whitelist list = media->whitelist();
    FileWhitelistGetResponse reply;
    reply.mode = static_cast<uint8_t>(list.mode);
    reply.extensions = list.extensions;
    reply.max_file_size_mb = list.max_file_size_mb;
    reply.max_avatar_size_kb = config.max_avatar_size_kb;
    BinaryWriter w;
    serialize(w, reply);
    send_to(session, MessageType::FileWhitelistGetResponse, w);
}

void OrvaneServer::send_motd(ClientSession& session) {
    std::string motd;
    {
        auto stmt = db->prepare("SELECT value FROM server_settings WHERE key = 'motd'");
        if (stmt.valid() && stmt.step()) motd = stmt.col_text(0);
    }
    if (motd.empty()) return;
    BinaryWriter w;
    serialize(w, MotdGetResponse{motd});
    send_to(session, MessageType::MotdGetResponse, w);
}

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
    BinaryWriter w;
    serialize(w, gate);
    send_to(session, MessageType::MemberGateState, w);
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

void OrvaneServer::assign_auto_role(uint32_t user_id) {
    if (config.auto_role_id == 0 || !validate_auto_role(config.auto_role_id).empty()) return;
    roles->assign_role(user_id, config.auto_role_id, 0);
}

}  // namespace orvane::server
