// Automatic-moderation rules: list, add or change, delete. Until they are built, each
// decodes its request and drops it without an answer.
#include "common/protocol/automod_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_automod_rules_request(ClientSession&, BinaryReader& reader) { decode_and_drop<AutoModRulesRequest>(reader); }
void OrvaneServer::handle_automod_rule_upsert(ClientSession&, BinaryReader& reader) { decode_and_drop<AutoModRuleUpsert>(reader); }
void OrvaneServer::handle_automod_rule_delete(ClientSession&, BinaryReader& reader) { decode_and_drop<AutoModRuleDelete>(reader); }

}  // namespace orvane::server
