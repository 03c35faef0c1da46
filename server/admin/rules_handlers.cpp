// Server rules: members accept the current version; holders of MANAGE_SERVER
// set, replace or remove the text. Neither has a typed reply: everyone learns
// the outcome from the gate state (member_gate.h).
#include <cstdio>
#include <string>
#include <vector>

#include "common/protocol/member_admin_records.h"
#include "server/admin/member_gate.h"
#include "server/admin/settings_store.h"
#include "server/auth/account_store.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"
#include "server/net/client_session.h"
#include "server/net/connection_manager.h"

namespace orvane::server {

namespace {

constexpr size_t MAX_RULES_BYTES = 8000;  // after trimming; counts bytes, not characters

constexpr const char* RULES_TOO_FAST = "You are changing the server rules too fast. Please wait.";

}  // namespace

void OrvaneServer::handle_server_rules_accept(ClientSession& session, BinaryReader& reader) {
    ServerRulesAccept request;
    if (!deserialize(reader, request)) return;
    // Even a stale accept is answered with the whole rules text.
    if (!rate_limiter->allow(Rate::Rules, std::to_string(session.user_id))) return;
    // A stale or needless accept only tells the client what is current.
    if (server_rules.text().empty() || request.rules_version != server_rules.version()) return send_member_gate_state(session);

    accounts::set_rules_accepted_version(*db, session.user_id, server_rules.version());
    const std::vector<uint32_t>* ids = connections->find_user_sessions(session.user_id);
    if (!ids) return;
    for (const uint32_t id : std::vector<uint32_t>(*ids)) {
        ClientSession* s = connections->get_session(id);
        if (!s || !s->authenticated || s->user_id != session.user_id) continue;
        s->rules_accepted_version = server_rules.version();
        send_member_gate_state(*s);
    }
}

// The route holds the MANAGE_SERVER mask.
void OrvaneServer::handle_server_rules_set(ClientSession& session, BinaryReader& reader) {
    ServerRulesSet request;
    if (!deserialize(reader, request)) return;
    const std::string text = admin::trim(request.rules_text);
    if (text.size() > MAX_RULES_BYTES)
        return notice(*this, session,
                      "The rules are too long (at most " + std::to_string(MAX_RULES_BYTES) + " characters).");
    if (!rate_limiter->allow(Rate::Rules, std::to_string(session.user_id)))
        return notice(*this, session, RULES_TOO_FAST);

    server_rules.replace(text, request.require_reaccept);
    admin::store_setting(*db, "server_rules", server_rules.text());
    admin::store_setting(*db, "rules_version", std::to_string(server_rules.version()));

    const bool removed = text.empty();
    std::string details;
    if (!removed) {
        details = "version " + std::to_string(server_rules.version());
        if (request.require_reaccept) details += ", everyone must accept again";
    }
    log_audit(session.user_id, session.username, removed ? "server_rules_remove" : "server_rules_update", "server",
              0, "", details);
    std::printf("[Server] Rules %s by %s (version %u)\n", removed ? "removed" : "updated", session.username.c_str(),
                server_rules.version());
    admin::broadcast_member_gate_state(*this);
}

}  // namespace orvane::server
