// The log store: rows of `audit_log` and `connection_log`. Main thread only;
// holds nothing but the database it is given. Writes never fail their caller:
// a row that cannot be stored is lost and the database layer says why.
//
// Times are ms since the epoch. Pages run newest first: a reader passes the
// smallest id it holds as the next `before_id` (0 = from the newest).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/protocol/moderation_records.h"
#include "server/core/server_fwd.h"

namespace orvane::server::admin {

// Connection rows are kept this long (ms) after they were written.
inline constexpr int64_t CONNECTION_LOG_KEEP_MS = 43200000;  // 12 hours

// Writes `row` with its timestamp; the log assigns the id.
void append_audit(Database& db, const AuditLogEntry& row);
void append_connection(Database& db, int64_t now, uint32_t user_id, const std::string& username,
                       const std::string& address, const std::string& action);
// Deletes connection rows written more than CONNECTION_LOG_KEEP_MS before `now`.
void purge_connection_log(Database& db, int64_t now);

// A limit of 0 or above this becomes AUDIT_PAGE_DEFAULT.
inline constexpr uint16_t AUDIT_PAGE_MAX = 200;
inline constexpr uint16_t AUDIT_PAGE_DEFAULT = 50;
// Larger connection-log limits become this; 0 gives an empty page.
inline constexpr uint16_t CONNECTION_PAGE_MAX = 500;

// One audit page; the filter, when not empty, matches the action exactly.
// Nothing when the query cannot be prepared.
std::optional<std::vector<AuditLogEntry>> read_audit_page(Database& db, const AuditLogRequest& request);
// One connection-log page; empty when the query fails.
std::vector<ConnectionLogEntry> read_connection_page(Database& db, const ConnectionLogRequest& request);

}  // namespace orvane::server::admin
