// The report store: the one owner of `message_reports`. Main thread only;
// holds nothing but the database it is given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/protocol/automod_records.h"
#include "server/core/server_fwd.h"

namespace orvane::server::admin {

// A report as the reporter makes it; channel 0 and a conversation for a
// direct message.
struct NewReport {
    uint32_t reporter_id = 0;
    uint32_t channel_id = 0;
    uint64_t message_id = 0;
    uint32_t author_id = 0;
    std::string author_name;
    std::string excerpt;
    std::string reason;
    int64_t created_at = 0;
    std::optional<std::vector<uint8_t>> ciphertext;  // encrypted channel messages only
    uint64_t dm_conversation_id = 0;
};

// Whether the reporter has an open report of this message; false when it
// cannot be told (the check is then skipped).
bool has_open_report(Database& db, const NewReport& report);
// False when the row was not stored.
bool insert_report(Database& db, const NewReport& report);

// Open reports oldest first, or every report newest first; at most
// REPORT_LIST_MAX, and no more than one page's bytes (page_budget.h). Nothing
// when the query cannot be prepared. Any thread, over its own connection.
inline constexpr int REPORT_LIST_MAX = 200;
std::optional<std::vector<ReportEntry>> list_reports(Database& db, bool include_resolved);

// Sets the status, resolver, time and note of the report, whether or not it
// exists or was resolved before; false when the statement could not run.
bool resolve_report(Database& db, uint64_t report_id, uint8_t status, uint32_t moderator, int64_t now,
                    const std::string& note);

// Reports still open (status 0); 0 when they cannot be counted.
uint32_t open_report_count(Database& db);

}  // namespace orvane::server::admin
