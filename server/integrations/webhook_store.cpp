/*
 * Reads and writes rows of the `webhooks` table through prepared statements on the given Database,
 * one or two per call. Incoming webhooks are rows with an empty `url`, looked up by id. Outgoing
 * webhooks have a url and are chosen per channel, skipping any whose failure count has reached the
 * caller's limit. record_delivery feeds each delivery's result back: failures grow until
 * outgoing_targets stops returning the webhook, and a success resets them to zero.
 */
#include "server/integrations/webhook_store.h"

#include "server/db/database.h"

namespace orvane::server::integrations {

IncomingLookup find_incoming_webhook(Database& db, uint32_t webhook_id) {
    // The `url = ''` filter makes an outgoing webhook's id look like no webhook at all, so it can
    // never answer as an incoming one.
    auto stmt = db.prepare("SELECT channel_id, name, token_hash FROM webhooks WHERE id = ? AND url = ''");
    // A prepare failure is kept apart from a missing row: here `failed` is true, while an empty
    // step below returns the defaults {false, nullopt}.
    if (!stmt.valid()) return {true, std::nullopt};
    stmt.bind_int64(1, webhook_id);
    if (!stmt.step()) return {};
    return {false, IncomingWebhook{stmt.col_u32(0), stmt.col_text(1), stmt.col_text(2)}};
}

bool mark_webhook_used(Database& db, uint32_t webhook_id, int64_t now_ms) {
    auto stmt = db.prepare("UPDATE webhooks SET last_used_at = ? WHERE id = ?");
    stmt.bind_int64(1, now_ms);
    stmt.bind_int64(2, webhook_id);
    return stmt.execute();
}

uint32_t insert_webhook(Database& db, const NewWebhook& row) {
    auto stmt = db.prepare(
        "INSERT INTO webhooks (channel_id, name, token_hash, created_by, created_at, url, secret) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)");
    // 0 doubles as the failure value, so a caller must read a returned 0 as no row created.
    if (!stmt.valid()) return 0;
    stmt.bind_int64(1, row.channel_id);
    stmt.bind_text(2, row.name);
    stmt.bind_text(3, row.token_hash);
    stmt.bind_int64(4, row.created_by);
    stmt.bind_int64(5, row.created_at);
    stmt.bind_text(6, row.url);
    stmt.bind_text(7, row.secret);
    if (!stmt.execute()) return 0;
    return static_cast<uint32_t>(stmt.last_insert_id());
}

std::vector<WebhookInfo> list_webhooks(Database& db) {
    std::vector<WebhookInfo> out;
    // The LEFT JOIN keeps webhooks whose creator account is gone; COALESCE turns the missing
    // username into '' and a never-used webhook's NULL last_used_at into 0.
    auto stmt = db.prepare(
        "SELECT w.id, w.channel_id, w.name, w.created_by, COALESCE(u.username, ''), w.created_at, "
        "COALESCE(w.last_used_at, 0), w.url, w.last_status, w.failures "
        "FROM webhooks w LEFT JOIN users u ON u.id = w.created_by ORDER BY w.id");
    // A failed prepare gives the same empty list as a table with no webhooks.
    if (!stmt.valid()) return out;
    while (stmt.step()) {
        WebhookInfo w;
        w.id = stmt.col_u32(0);
        w.channel_id = stmt.col_u32(1);
        w.name = stmt.col_text(2);
        w.created_by = stmt.col_u32(3);
        w.created_by_name = stmt.col_text(4);
        w.created_at = stmt.col_u64(5);
        w.last_used_at = stmt.col_u64(6);
        w.url = stmt.col_text(7);
        w.last_status = stmt.col_u32(8);  // -1 goes out with all bits set
        w.failures = stmt.col_u32(9);
        out.push_back(std::move(w));
    }
    return out;
}

bool delete_webhook(Database& db, uint32_t webhook_id) {
    auto stmt = db.prepare("DELETE FROM webhooks WHERE id = ?");
    if (!stmt.valid()) return false;
    stmt.bind_int64(1, webhook_id);
    return stmt.execute();
}

std::vector<OutgoingTarget> outgoing_targets(Database& db, uint32_t channel_id, int max_failures) {
    std::vector<OutgoingTarget> out;
    // `url != ''` keeps incoming webhooks out, and `failures < ?` is strict: with max_failures 5,
    // rows at 0 to 4 failures are returned and one at 5 is not. The LEFT JOIN keeps a target whose
    // channel row is gone, with '' as its name.
    auto stmt = db.prepare(
        "SELECT w.id, w.url, w.secret, COALESCE(c.name, '') FROM webhooks w "
        "LEFT JOIN channels c ON c.id = w.channel_id "
        "WHERE w.channel_id = ? AND w.url != '' AND w.failures < ?");
    if (!stmt.valid()) return out;
    stmt.bind_int64(1, channel_id);
    stmt.bind_int64(2, max_failures);
    while (stmt.step()) out.push_back({stmt.col_u32(0), stmt.col_text(1), stmt.col_text(2), stmt.col_text(3)});
    return out;
}

bool record_delivery(Database& db, uint32_t webhook_id, int status, bool success, int64_t now_ms) {
    // The count changes inside SQL, so it is never read first. A success writes 0 and anything
    // else adds one, while both record the status and the time.
    auto stmt = db.prepare(success
                               ? "UPDATE webhooks SET last_status = ?, failures = 0, last_used_at = ? WHERE id = ?"
                               : "UPDATE webhooks SET last_status = ?, failures = failures + 1, last_used_at = ? "
                                 "WHERE id = ?");
    if (!stmt.valid()) return false;
    stmt.bind_int64(1, status);
    stmt.bind_int64(2, now_ms);
    stmt.bind_int64(3, webhook_id);
    return stmt.execute();
}

}  // namespace orvane::server::integrations
