// Moderator notes: the member's file, add a note or warning, delete one. The
// routes carry KICK_USERS. Every well-formed request is answered with the
// member's whole file, so the moderator's view is always fresh.
#include <optional>

#include "common/clock.h"
#include "common/protocol/member_admin_records.h"
#include "server/admin/member_gate.h"
#include "server/admin/mod_notes.h"
#include "server/auth/account_store.h"
#include "server/auth/permissions.h"
#include "server/auth/rights.h"
#include "server/auth/role_manager.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"
#include "server/net/client_session.h"

namespace orvane::server {

namespace admin {

void send_mod_notes(OrvaneServer& server, ClientSession& session, uint32_t user_id, const std::string& error) {
    ModNotesResponse file;
    file.user_id = user_id;
    const auto name = accounts::find_username(*server.db, user_id);
    if (!name.row || name.row->empty()) {
        file.message = "User not found";
        return reply(server, session, MessageType::ModNotesResponse, file);
    }
    file.success = error.empty();
    file.message = error;
    file.username = *name.row;
    if (const auto visit = accounts::previous_visit(*server.db, user_id)) file.created_at = visit->created_at;
    file.notes = server.mod_notes->list(user_id, ModNotes::FILE_NOTES);
    for (const auto& [role_id, expires_at] : server.roles->get_user_role_expiries(user_id))
        file.role_expiries.push_back({role_id, expires_at});
    reply(server, session, MessageType::ModNotesResponse, file);
}

}  // namespace admin

namespace {

// Why the note cannot be added; empty when it can. `text` is trimmed.
std::string add_refusal(OrvaneServer& server, uint32_t writer, const ModNoteAdd& request, const std::string& text) {
    if (text.empty()) return "Write a note or a reason first.";
    if (text.size() > ModNotes::MAX_TEXT_BYTES)
        return "Too long (at most " + std::to_string(ModNotes::MAX_TEXT_BYTES) + " characters).";
    if (request.kind == ModNoteKind::Warning && server.is_owner(request.user_id) && !server.is_owner(writer))
        return "You cannot warn the server owner.";
    // The bucket posting uses: notes are no way around its limit.
    if (!server.rate_limiter->allow(Rate::Message, std::to_string(writer))) return "Too fast. Please wait.";
    return "";
}

}  // namespace

void OrvaneServer::handle_mod_notes_request(ClientSession& session, BinaryReader& reader) {
    ModNotesRequest request;
    if (!deserialize(reader, request)) return;
    admin::send_mod_notes(*this, session, request.user_id, "");
}

void OrvaneServer::handle_mod_note_add(ClientSession& session, BinaryReader& reader) {
    ModNoteAdd request;
    if (!deserialize(reader, request)) return;
    const uint32_t writer = session.user_id;
    const uint32_t member = request.user_id;
    const std::string text = admin::trim(request.text);
    if (std::string why = add_refusal(*this, writer, request, text); !why.empty())
        return admin::send_mod_notes(*this, session, member, why);

    const std::string member_name = accounts::username_of(*db, member);
    // An empty error: the file answers "User not found" itself.
    if (member_name.empty()) return admin::send_mod_notes(*this, session, member, "");
    const int64_t created_at = now_ms();
    if (mod_notes->add(member, request.kind, writer, session.username, text, created_at) == 0)
        return admin::send_mod_notes(*this, session, member, "Could not save.");

    if (request.kind == ModNoteKind::Warning) {
        log_audit(writer, session.username, "user_warn", "user", member, member_name, text);
        // Held with the pass's output: the member sees the warning once it is stored.
        to_user(*this, member, MessageType::UserWarningNotify, UserWarningNotify{text, created_at});
    } else {
        // The note itself stays out of the audit log: only moderators read it.
        log_audit(writer, session.username, "mod_note_add", "user", member, member_name, "");
    }
    admin::send_mod_notes(*this, session, member, "");
}

void OrvaneServer::handle_mod_note_delete(ClientSession& session, BinaryReader& reader) {
    ModNoteDelete request;
    if (!deserialize(reader, request)) return;
    const uint32_t member = request.user_id;
    const uint32_t author = mod_notes->author_of(member, request.note_id);
    if (author == 0) return admin::send_mod_notes(*this, session, member, "Note not found.");
    if (author != session.user_id && !auth::is_administrator(*this, session.user_id))
        return admin::send_mod_notes(*this, session, member, "Only the author or an administrator can remove this.");
    if (mod_notes->remove(member, request.note_id))
        log_audit(session.user_id, session.username, "mod_note_delete", "user", member, "", "");
    admin::send_mod_notes(*this, session, member, "");
}

}  // namespace orvane::server
