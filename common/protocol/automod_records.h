// Records of automatic moderation (0x1500-0x1503) and message reports
// (0x1510-0x1515). Times are ms since the epoch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/protocol/record_codec.h"

namespace orvane {

// Empty: nothing written, nothing read.
struct AutoModRulesRequest {};
ORVANE_DECLARE_RECORD(AutoModRulesRequest);

// `type`: 0 keyword filter, 1 mention limit, 2 link filter; a reader refuses 3 and up.
struct AutoModRule {
    uint32_t id = 0;  // 0 in an upsert creates a new rule
    std::string name;
    uint8_t type = 0;
    std::string pattern;     // keyword rule
    uint32_t threshold = 0;  // mention-limit rule
    bool enabled = false;
};
ORVANE_DECLARE_RECORD(AutoModRule);

struct AutoModRulesResponse {
    std::vector<AutoModRule> rules;
    bool ok = false;  // true when `error` is empty
    std::string error;
};
ORVANE_DECLARE_RECORD(AutoModRulesResponse);

// The payload is exactly one rule.
struct AutoModRuleUpsert {
    AutoModRule rule;
};
ORVANE_DECLARE_RECORD(AutoModRuleUpsert);

struct AutoModRuleDelete {
    uint32_t id = 0;
};
ORVANE_DECLARE_RECORD(AutoModRuleDelete);

// Members are kept in storage order; on the wire dm_conversation_id comes last.
struct ReportMessageRequest {
    uint32_t channel_id = 0;
    uint64_t message_id = 0;
    std::string reason;
    uint64_t dm_conversation_id = 0;  // 0 for a channel message
    std::vector<uint8_t> encrypted_content;
    std::string excerpt;
};
ORVANE_DECLARE_RECORD(ReportMessageRequest);

struct ReportMessageResponse {
    bool success = false;
    std::string message;
};
ORVANE_DECLARE_RECORD(ReportMessageResponse);

struct ReportListRequest {
    bool include_resolved = false;
};
ORVANE_DECLARE_RECORD(ReportListRequest);

// `status`: 0 open, 1 resolved, 2 dismissed; a reader refuses 3 and up.
struct ReportEntry {
    uint64_t id = 0;
    uint32_t reporter_id = 0;
    std::string reporter_name;
    uint32_t channel_id = 0;
    uint64_t message_id = 0;
    uint32_t author_id = 0;
    std::string author_name;
    std::string excerpt;
    std::string reason;
    uint64_t created_at = 0;
    uint8_t status = 0;
    uint32_t resolved_by = 0;
    std::string resolved_by_name;
    uint64_t resolved_at = 0;
    std::string resolution_note;
    bool encrypted = false;  // set by the caller from encrypted_content
    std::vector<uint8_t> encrypted_content;
    uint64_t dm_conversation_id = 0;
};
ORVANE_DECLARE_RECORD(ReportEntry);

struct ReportListResponse {
    std::vector<ReportEntry> reports;
    uint32_t open_count = 0;
};
ORVANE_DECLARE_RECORD(ReportListResponse);

// `resolution`: 1 resolved, 2 dismissed; a reader refuses 3 and up.
struct ReportResolveRequest {
    uint64_t report_id = 0;
    uint8_t resolution = 0;
    std::string note;
};
ORVANE_DECLARE_RECORD(ReportResolveRequest);

struct ReportCountNotify {
    uint32_t open_count = 0;
};
ORVANE_DECLARE_RECORD(ReportCountNotify);

}  // namespace orvane
