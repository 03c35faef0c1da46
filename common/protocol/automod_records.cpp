/*
 * Registers each automatic-moderation and message-report record with the codec. Each ORVANE_RECORD
 * names a record and then its members in the order they go on the wire. The three one-byte code
 * members (rule type, report status and resolution) are wrapped in below<3> rather than f(). Every
 * other member goes through f() as it stands.
 */
#include "common/protocol/automod_records.h"

#include "common/protocol/record_checks.h"

namespace orvane {

// Records nest: AutoModRulesResponse lists AutoModRule entries and AutoModRuleUpsert wraps exactly
// one, so both carry AutoModRule's member order and its type check; reordering AutoModRule's
// members changes all three payloads.
ORVANE_RECORD(AutoModRulesRequest)

ORVANE_RECORD(AutoModRule, f(&R::id), f(&R::name), below<3>(&R::type), f(&R::pattern), f(&R::threshold),
              f(&R::enabled))

ORVANE_RECORD(AutoModRulesResponse, f(&R::rules), f(&R::ok), f(&R::error))

ORVANE_RECORD(AutoModRuleUpsert, f(&R::rule))

ORVANE_RECORD(AutoModRuleDelete, f(&R::id))

ORVANE_RECORD(ReportMessageRequest, f(&R::channel_id), f(&R::message_id), f(&R::reason), f(&R::encrypted_content),
              f(&R::excerpt), f(&R::dm_conversation_id))

ORVANE_RECORD(ReportMessageResponse, f(&R::success), f(&R::message))

ORVANE_RECORD(ReportListRequest, f(&R::include_resolved))

ORVANE_RECORD(ReportEntry, f(&R::id), f(&R::reporter_id), f(&R::reporter_name), f(&R::channel_id),
              f(&R::message_id), f(&R::author_id), f(&R::author_name), f(&R::excerpt), f(&R::reason),
              f(&R::created_at), below<3>(&R::status), f(&R::resolved_by), f(&R::resolved_by_name),
              f(&R::resolved_at), f(&R::resolution_note), f(&R::encrypted), f(&R::encrypted_content),
              f(&R::dm_conversation_id))

ORVANE_RECORD(ReportListResponse, f(&R::reports), f(&R::open_count))

ORVANE_RECORD(ReportResolveRequest, f(&R::report_id), below<3>(&R::resolution), f(&R::note))

ORVANE_RECORD(ReportCountNotify, f(&R::open_count))

}  // namespace orvane
