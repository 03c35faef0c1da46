// Automatic-moderation rules: list, add or change, delete. Every answer is the
// whole list, so the editor always shows what the table holds.
#include "common/protocol/automod_records.h"
#include "server/admin/auto_mod.h"
#include "server/admin/automod_handlers.h"
#include "server/auth/permissions.h"
#include "server/auth/rights.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/net/client_session.h"

namespace orvane::server {

namespace admin {

void send_automod_rules(OrvaneServer& server, ClientSession& session, const std::string& error) {
    reply(server, session, MessageType::AutoModRulesResponse,
          AutoModRulesResponse{server.automod->rules(), error.empty(), error});
}

}  // namespace admin

// The route carries no mask: the rights are asked here.
void OrvaneServer::handle_automod_rules_request(ClientSession& session, BinaryReader& reader) {
    AutoModRulesRequest request;
    if (!deserialize(reader, request)) return;
    if (!auth::has_server_right(*this, session.user_id, MANAGE_SERVER)) return;
    admin::send_automod_rules(*this, session, "");
}

void OrvaneServer::handle_automod_rule_upsert(ClientSession& session, BinaryReader& reader) {
    AutoModRuleUpsert request;
    if (!deserialize(reader, request)) return;
    if (!auth::has_server_right(*this, session.user_id, MANAGE_SERVER)) return;
    AutoModRule& rule = request.rule;
    const bool creation = rule.id == 0;
    const AutoMod::Change change = automod->upsert(rule, session.user_id);
    // A stored change is audited even when the list could not be reloaded.
    if (change.stored)
        log_audit(session.user_id, session.username, creation ? "automod_rule_create" : "automod_rule_update",
                  "automod_rule", rule.id, rule.name, "");
    admin::send_automod_rules(*this, session, change.error);
}

void OrvaneServer::handle_automod_rule_delete(ClientSession& session, BinaryReader& reader) {
    AutoModRuleDelete request;
    if (!deserialize(reader, request)) return;
    if (!auth::has_server_right(*this, session.user_id, MANAGE_SERVER)) return;
    const AutoMod::Change change = automod->remove(request.id);
    // Audited also when no rule had that id: the request is what is recorded.
    if (change.stored) log_audit(session.user_id, session.username, "automod_rule_delete", "automod_rule", request.id, "", "");
    admin::send_automod_rules(*this, session, change.error);
}

}  // namespace orvane::server
