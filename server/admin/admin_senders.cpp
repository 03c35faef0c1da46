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
#include "server/core/record_senders.h"
#include "server/media/media_store.h"

namespace orvane::server {

// Counts reports with status 0 and sends the number as a ReportCountNotify: to the given session
// alone or, when session is null, to every session whose user may moderate messages.
void OrvaneServer::notify_report_count(ClientSession* session) {
    uint32_t open_count = 0;
    {
        auto stmt = db->prepare("SELECT COUNT(*) FROM message_reports WHERE status = 0");
        // A failed prepare or an empty result leaves the count at 0, and that 0 is still sent.
        if (stmt.valid() && stmt.step()) open_count = static_cast<uint32_t>(stmt.col_int64(0));
    }
    const ReportCountNotify notice{open_count};
    if (session) {
        // A session without MODERATE_MESSAGES gets nothing, and the broadcast below is skipped
        // either way.
        if (roles->has_permission(session->user_id, MODERATE_MESSAGES))
            reply(*this, *session, MessageType::ReportCountNotify, notice);
        return;
    }
    to_sessions(*this, MessageType::ReportCountNotify, notice,
                [this](const ClientSession& s) { return roles->has_permission(s.user_id, MODERATE_MESSAGES); });
}

void OrvaneServer::handle_file_whitelist_get(ClientSession& session) {
    const MediaStore::Whitelist list = media->whitelist();
    FileWhitelistGetResponse reply;
    reply.mode = static_cast<uint8_t>(list.mode);
    reply.extensions = list.extensions;
    reply.max_file_size_mb = list.max_file_size_mb;
    // The avatar limit comes from the server config; the other three fields come from the media
    // store's whitelist.
    reply.max_avatar_size_kb = config.max_avatar_size_kb;
    server::reply(*this, session, MessageType::FileWhitelistGetResponse, reply);
}

void OrvaneServer::send_motd(ClientSession& session) {
    std::string motd;
    {
        auto stmt = db->prepare("SELECT value FROM server_settings WHERE key = 'motd'");
        if (stmt.valid() && stmt.step()) motd = stmt.col_text(0);
    }
    // A missing motd row, a failed read or an empty value all mean no reply is sent.
    if (motd.empty()) return;
    reply(*this, session, MessageType::MotdGetResponse, MotdGetResponse{motd});
}

// Least form of the gate: lockdown holds new members back for the configured
// hours and slows everyone down; rules count as accepted at the current version.
void OrvaneServer::send_member_gate_state(ClientSession& session) {
    if (!session.authenticated) return;
    MemberGateState gate;
    gate.lockdown = config.lockdown;
    if (config.lockdown) {
        gate.slow_mode_sec = config.lockdown_slowmode_sec;
        // The hours are widened to 64 bits before being scaled to milliseconds: 24 hours gives
        // created_at + 86,400,000.
        const int64_t may_post = session.created_at + int64_t{config.lockdown_new_member_hours} * 3600000;
        // Once that moment has passed, can_post_at keeps its default.
        if (may_post > now_ms()) gate.can_post_at = may_post;
    }
    gate.rules_text = server_rules;
    gate.rules_version = rules_version;
    // Raising rules_version makes every session that accepted an older version count as not
    // accepted.
    gate.rules_accepted = session.rules_accepted_version >= rules_version;
    reply(*this, session, MessageType::MemberGateState, gate);
}

// An empty string means acceptable; 0 stands for no automatic role and passes.
std::string OrvaneServer::validate_auto_role(uint32_t role_id) {
    if (role_id == 0) return "";
    if (role_id == EVERYONE_ROLE_ID) return "Everyone already has @everyone.";
    if (role_id == ADMIN_ROLE_ID) return "The Admin role cannot be given automatically.";
    // Scans every role; an id absent from the list falls through to the not-found refusal.
    for (const RoleDescriptor& role : roles->get_all_roles()) {
        if (role.id != role_id) continue;
        if (role.permissions & ADMINISTRATOR)
            return "A role with the Administrator permission cannot be given automatically.";
        return "";
    }
    return "Role not found.";
}

void OrvaneServer::assign_auto_role(uint32_t user_id) {
    // The role is validated again at each assignment, so one that was later deleted or given
    // Administrator is skipped without notice.
    if (config.auto_role_id == 0 || !validate_auto_role(config.auto_role_id).empty()) return;
    roles->assign_role(user_id, config.auto_role_id, 0);
}

}  // namespace orvane::server
