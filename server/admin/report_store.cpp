/*
 * Reads and writes the message_reports table through prepared statements, one statement per call,
 * with no state kept between calls. A report enters with status 0 (open) through insert_report,
 * and has_open_report lets a caller first look for an open report of the same message by the same
 * reporter. resolve_report overwrites the status and resolution fields, and list_reports and
 * open_report_count read them back. A NULL conversation id is compared and listed as 0, so channel
 * reports and conversation 0 look alike.
 */
#include "server/admin/report_store.h"

#include "common/page_budget.h"
#include "server/db/database.h"

namespace orvane::server::admin {
namespace {

// Message and conversation ids are 64-bit unsigned and pass through this to the signed 64-bit
// binding, while 32-bit ids widen without it.
int64_t as_i64(uint64_t v) { return static_cast<int64_t>(v); }

// A stored status outside the three the record carries reads as open.
uint8_t wire_status(int64_t stored) { return stored >= 0 && stored <= 2 ? static_cast<uint8_t>(stored) : 0; }

}  // namespace

bool has_open_report(Database& db, const NewReport& report) {
    // For a channel report (conversation 0), rows holding NULL and rows holding 0 both match, and
    // status 0 limits the match to reports not yet resolved.
    auto stmt = db.prepare(
        "SELECT 1 FROM message_reports WHERE reporter_id = ? AND message_id = ? AND channel_id = ? "
        "AND COALESCE(dm_conversation_id, 0) = ? AND status = 0");
    if (!stmt.valid()) return false;
    stmt.bind_int64(1, report.reporter_id);
    stmt.bind_int64(2, as_i64(report.message_id));
    stmt.bind_int64(3, report.channel_id);
    stmt.bind_int64(4, as_i64(report.dm_conversation_id));
    // A first row means a match, and the row's content is never read.
    return stmt.step();
}

bool insert_report(Database& db, const NewReport& report) {
    // The status is the literal 0, so every new report starts open.
    auto stmt = db.prepare(
        "INSERT INTO message_reports (reporter_id, channel_id, message_id, author_id, author_name, excerpt, "
        "reason, created_at, status, encrypted_content, dm_conversation_id) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?)");
    if (!stmt.valid()) return false;
    stmt.bind_int64(1, report.reporter_id);
    stmt.bind_int64(2, report.channel_id);
    stmt.bind_int64(3, as_i64(report.message_id));
    stmt.bind_int64(4, report.author_id);
    stmt.bind_text(5, report.author_name);
    stmt.bind_text(6, report.excerpt);
    stmt.bind_text(7, report.reason);
    stmt.bind_int64(8, report.created_at);
    // Without ciphertext the column is NULL, which list_reports turns into an empty blob and
    // encrypted = false.
    if (report.ciphertext) stmt.bind_blob(9, *report.ciphertext);
    else stmt.bind_null(9);
    stmt.bind_int64(10, as_i64(report.dm_conversation_id));
    return stmt.execute();
}

std::optional<std::vector<ReportEntry>> list_reports(Database& db, bool include_resolved) {
    // Two fixed texts, each cached.
    const std::string head =
        "SELECT r.id, r.reporter_id, COALESCE(ru.username, ''), r.channel_id, r.message_id, r.author_id, "
        "r.author_name, r.excerpt, r.reason, r.created_at, r.status, COALESCE(r.resolved_by, 0), "
        "COALESCE(mu.username, ''), COALESCE(r.resolved_at, 0), COALESCE(r.resolution_note, ''), "
        "r.encrypted_content, COALESCE(r.dm_conversation_id, 0) FROM message_reports r "
        "LEFT JOIN users ru ON ru.id = r.reporter_id LEFT JOIN users mu ON mu.id = r.resolved_by ";
    // The literal 200 equals REPORT_LIST_MAX. The open view puts the longest-waiting reports
    // first, and the full view puts the newest first.
    auto stmt = db.prepare(head + (include_resolved ? "ORDER BY r.created_at DESC LIMIT 200"
                                                    : "WHERE r.status = 0 ORDER BY r.created_at ASC LIMIT 200"));
    if (!stmt.valid()) return std::nullopt;
    std::vector<ReportEntry> out;
    PageBudget budget;
    while (stmt.step()) {
        ReportEntry e;
        e.id = stmt.col_u64(0);
        e.reporter_id = stmt.col_u32(1);
        e.reporter_name = stmt.col_text(2);
        e.channel_id = stmt.col_u32(3);
        e.message_id = stmt.col_u64(4);
        e.author_id = stmt.col_u32(5);
        e.author_name = stmt.col_text(6);
        e.excerpt = stmt.col_text(7);
        e.reason = stmt.col_text(8);
        e.created_at = stmt.col_u64(9);
        e.status = wire_status(stmt.col_int64(10));
        e.resolved_by = stmt.col_u32(11);
        e.resolved_by_name = stmt.col_text(12);
        e.resolved_at = stmt.col_u64(13);
        e.resolution_note = stmt.col_text(14);
        if (!stmt.col_is_null(15)) e.encrypted_content = stmt.col_blob(15);
        e.encrypted = !e.encrypted_content.empty();
        e.dm_conversation_id = stmt.col_u64(16);
        // Ciphertexts of up to 16 KiB each could push 200 rows past one page.
        if (!budget.take(wire_size(e))) break;
        // A row is kept only after take succeeds, so a break leaves an ordered prefix, and later,
        // smaller rows are not tried.
        out.push_back(std::move(e));
    }
    return out;
}

bool resolve_report(Database& db, uint64_t report_id, uint8_t status, uint32_t moderator, int64_t now,
                    const std::string& note) {
    auto stmt = db.prepare(
        "UPDATE message_reports SET status = ?, resolved_by = ?, resolved_at = ?, resolution_note = ? WHERE id = ?");
    if (!stmt.valid()) return false;
    // The status is stored as given, and list_reports later shows any value outside 0 to 2 as 0.
    stmt.bind_int64(1, status);
    stmt.bind_int64(2, moderator);
    stmt.bind_int64(3, now);
    stmt.bind_text(4, note);
    stmt.bind_int64(5, as_i64(report_id));
    return stmt.execute();
}

uint32_t open_report_count(Database& db) {
    auto stmt = db.prepare("SELECT COUNT(*) FROM message_reports WHERE status = 0");
    return stmt.valid() && stmt.step() ? stmt.col_u32(0) : 0;
}

}  // namespace orvane::server::admin
