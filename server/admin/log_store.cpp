/*
 * Reads and writes the `audit_log` and `connection_log` tables through prepared statements on the
 * database it is given. The appends bind each field in column order and ignore a failed execute,
 * and the purge deletes connection rows by age. The two page readers build a query from an
 * optional id bound (and, for audits, an action filter), sort it by descending id and clamp the
 * row limit before reading rows in SELECT-list order.
 */
#include "server/admin/log_store.h"

#include <limits>

#include "server/db/database.h"

namespace orvane::server::admin {
namespace {

// Row ids are signed 64-bit: a larger "before" id still means "every row".
int64_t id_bound(uint64_t before_id) {
    // Worked case: a `before_id` of 2^63 is above INT64_MAX, so it becomes INT64_MAX and "id < ?"
    // still matches every stored row.
    constexpr uint64_t top = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    return static_cast<int64_t>(before_id > top ? top : before_id);
}

uint16_t audit_limit(uint16_t asked) {
    // A limit of 0 or 201 becomes 50, while 120 stays 120.
    return asked == 0 || asked > AUDIT_PAGE_MAX ? AUDIT_PAGE_DEFAULT : asked;
}

// Unlike the audit limit, 0 is kept, which gives "LIMIT 0" and an empty page; 900 becomes 500.
uint16_t connection_limit(uint16_t asked) { return asked > CONNECTION_PAGE_MAX ? CONNECTION_PAGE_MAX : asked; }

}  // namespace

void append_audit(Database& db, const AuditLogEntry& row) {
    auto stmt = db.prepare(
        "INSERT INTO audit_log (timestamp, actor_id, actor_name, action, target_type, target_id, target_name, "
        "details) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    stmt.bind_int64(1, row.timestamp);
    stmt.bind_int64(2, row.actor_id);
    stmt.bind_text(3, row.actor_name);
    stmt.bind_text(4, row.action);
    stmt.bind_text(5, row.target_type);
    // The unsigned target id is stored through the signed 64-bit binder.
    stmt.bind_int64(6, static_cast<int64_t>(row.target_id));
    stmt.bind_text(7, row.target_name);
    stmt.bind_text(8, row.details);
    // The action stands without its audit row; execute has logged why it is missing.
    (void)stmt.execute();
}

void append_connection(Database& db, int64_t now, uint32_t user_id, const std::string& username,
                       const std::string& address, const std::string& action) {
    auto stmt = db.prepare(
        "INSERT INTO connection_log (user_id, username, ip, timestamp, action) VALUES (?, ?, ?, ?, ?)");
    stmt.bind_int64(1, user_id);
    stmt.bind_text(2, username);
    stmt.bind_text(3, address);
    stmt.bind_int64(4, now);
    stmt.bind_text(5, action);
    (void)stmt.execute();  // a failed insert is ignored (and logged by execute)
}

void purge_connection_log(Database& db, int64_t now) {
    auto stmt = db.prepare("DELETE FROM connection_log WHERE timestamp < ?");
    // The cutoff is `now` minus 43200000 ms. Rows older than that go, and later rows stay for the
    // next sweep.
    stmt.bind_int64(1, now - CONNECTION_LOG_KEEP_MS);
    (void)stmt.execute();  // the next sweep tries again
}

std::optional<std::vector<AuditLogEntry>> read_audit_page(Database& db, const AuditLogRequest& request) {
    // A `before_id` of 0 adds no id bound, so the page starts at the newest row.
    const bool by_id = request.before_id != 0;
    const bool by_action = !request.action_filter.empty();
    // One of four texts, each cached once.
    std::string sql =
        "SELECT id, timestamp, actor_id, actor_name, action, target_type, target_id, target_name, details "
        "FROM audit_log";
    if (by_id) sql += " WHERE id < ?";
    // The action test joins with AND only when the id bound already opened the WHERE clause.
    if (by_action) sql += by_id ? " AND action = ?" : " WHERE action = ?";
    sql += " ORDER BY id DESC LIMIT ?";

    auto stmt = db.prepare(sql);
    // A query that cannot be prepared gives no page at all, which the caller treats as "send
    // nothing".
    if (!stmt.valid()) return std::nullopt;
    // Placeholders are numbered only for the filters present, and the limit is always last: with
    // both filters it is ?3, with neither it is ?1.
    int index = 1;
    if (by_id) stmt.bind_int64(index++, id_bound(request.before_id));
    if (by_action) stmt.bind_text(index++, request.action_filter);
    stmt.bind_int64(index, audit_limit(request.limit));

    std::vector<AuditLogEntry> page;
    while (stmt.step()) {
        // The column indexes follow the SELECT list, in the field order of AuditLogEntry.
        page.push_back({stmt.col_u64(0), stmt.col_int64(1),
                        stmt.col_u32(2), stmt.col_text(3), stmt.col_text(4),
                        stmt.col_text(5), stmt.col_u64(6), stmt.col_text(7),
                        stmt.col_text(8)});
    }
    return page;
}

std::vector<ConnectionLogEntry> read_connection_page(Database& db, const ConnectionLogRequest& request) {
    const bool by_id = request.before_id != 0;
    auto stmt = db.prepare(by_id ? "SELECT id, user_id, username, ip, timestamp, action FROM connection_log "
                                   "WHERE id < ? ORDER BY id DESC LIMIT ?"
                                 : "SELECT id, user_id, username, ip, timestamp, action FROM connection_log "
                                   "ORDER BY id DESC LIMIT ?");
    std::vector<ConnectionLogEntry> page;
    // On a failed prepare the caller still gets a page, but an empty one.
    if (!stmt.valid()) return page;
    int index = 1;
    // The same clamp as for audits: any id above INT64_MAX still reads every row.
    if (by_id) stmt.bind_int64(index++, id_bound(request.before_id));
    stmt.bind_int64(index, connection_limit(request.limit));
    while (stmt.step()) {
        page.push_back({stmt.col_u64(0), stmt.col_u32(1),
                        stmt.col_text(2), stmt.col_text(3), stmt.col_int64(4), stmt.col_text(5)});
    }
    return page;
}

}  // namespace orvane::server::admin
