#include "server/admin/member_actions.h"

#include "common/protocol/shared_records.h"
#include "server/auth/role_manager.h"
#include "server/core/client_session.h"
#include "server/core/connection_manager.h"
#include "server/core/database.h"
#include "server/core/drop_session.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"

namespace orvane::server::admin {
namespace {

enum class Pending { Yes, No, Unknown };

Pending pending_state(Database& db, uint32_t user_id) {
    auto stmt = db.prepare("SELECT COALESCE(pending_approval, 0) FROM users WHERE id = ?");
    if (!stmt.valid()) return Pending::Unknown;
    stmt.bind_int64(1, user_id);
    if (!stmt.step()) return Pending::Unknown;
    return stmt.col_int64(0) != 0 ? Pending::Yes : Pending::No;
}

MemberActionResult from_state(Pending state) {
    return state == Pending::Unknown ? MemberActionResult::NotFound : MemberActionResult::NotPending;
}

void notify(OrvaneServer& server, ClientSession& session, const std::string& text) {
    reply(server, session, MessageType::ServerNotice, ServerNotice{text});
}

MemberActionResult change_mute(OrvaneServer& server, const MuteChange& change, bool muted) {
    const int64_t expires_at = muted ? change.expires_at : 0;
    if (!server.roles->set_mute(change.user_id, change.type, muted, change.stored_by, expires_at, change.reason))
        return MemberActionResult::Failed;
    server.broadcast_mute_state(change.user_id, change.type, muted, change.announced_by, expires_at, change.reason);
    return MemberActionResult::Done;
}

}  // namespace

ClientSession* member_session(OrvaneServer& server, uint32_t user_id) {
    for (ClientSession* s : server.connections->get_all_sessions()) {
        if (s->authenticated && s->user_id == user_id) return s;
    }
    return nullptr;
}

MemberActionResult approve_member(OrvaneServer& server, uint32_t user_id) {
    const Pending state = pending_state(*server.db, user_id);
    if (state != Pending::Yes) return from_state(state);
    auto stmt = server.db->prepare("UPDATE users SET pending_approval = 0 WHERE id = ?");
    stmt.bind_int64(1, user_id);
    // An approval that was not stored is not reported as done.
    if (!stmt.execute() || stmt.changes() != 1) return MemberActionResult::Failed;
    if (ClientSession* s = member_session(server, user_id)) {
        s->pending_approval = false;
        notify(server, *s, "Your account has been approved! Welcome!");
        server.send_my_permissions(*s);
    }
    return MemberActionResult::Done;
}

MemberActionResult deny_member(OrvaneServer& server, uint32_t user_id, const std::string& reason) {
    const Pending state = pending_state(*server.db, user_id);
    if (state != Pending::Yes) return from_state(state);
    // Both deletes or neither: a row still naming the account makes the
    // second fail, and then the roles stay too.
    bool removed = false;
    {
        Database& db = *server.db;
        Transaction tx(db);
        auto roles_stmt = db.prepare("DELETE FROM user_roles WHERE user_id = ?");
        auto user_stmt = db.prepare("DELETE FROM users WHERE id = ?");
        roles_stmt.bind_int64(1, user_id);
        user_stmt.bind_int64(1, user_id);
        removed = tx.active() && roles_stmt.execute() && user_stmt.execute() && user_stmt.changes() == 1 &&
                  tx.commit();
    }
    if (!removed) return MemberActionResult::Failed;
    if (ClientSession* s = member_session(server, user_id)) {
        kick_member(server, s,
                    "Your registration has been denied" + (reason.empty() ? std::string(".") : ": " + reason));
    }
    return MemberActionResult::Done;
}

MemberActionResult kick_member(OrvaneServer& server, ClientSession* target, const std::string& notice) {
    if (!target) return MemberActionResult::NotOnline;
    notify(server, *target, notice);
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
