/*
 * Stores, deletes and lists the push tokens users register, in the push_device_tokens table, with
 * one prepared statement per call and parameters bound by position. A row is keyed by the pair of
 * user and token, so one token under two users makes two rows. Refreshing a row keeps its
 * created_at, which is what lets devices_of list devices in the order they were first registered.
 */
#include "server/integrations/push_device_store.h"

#include "server/db/database.h"

namespace orvane::server::push {

UpsertResult upsert_device(Database& db, uint32_t user_id, const std::string& token, const std::string& platform,
                           const std::string& env, const std::string& bundle_id, int64_t now) {
    auto stmt = db.prepare(
        "INSERT INTO push_device_tokens   (user_id, device_token, platform, env, bundle_id, last_seen, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT(user_id, device_token) DO UPDATE SET   "
        "platform = excluded.platform,   env = excluded.env,   bundle_id = excluded.bundle_id,   "
        "last_seen = excluded.last_seen");
    if (!stmt.valid()) return UpsertResult::PrepareFailed;
    stmt.bind_int64(1, user_id);
    stmt.bind_text(2, token);
    stmt.bind_text(3, platform);
    stmt.bind_text(4, env);
    stmt.bind_text(5, bundle_id);
    stmt.bind_int64(6, now);
    // created_at is bound to now as well, but it is left out of the DO UPDATE list, so it takes
    // effect only when a new row is inserted.
    stmt.bind_int64(7, now);
    return stmt.execute() ? UpsertResult::Stored : UpsertResult::UpsertFailed;
}

void remove_device(Database& db, uint32_t user_id, const std::string& token) {
    auto stmt = db.prepare("DELETE FROM push_device_tokens WHERE user_id = ? AND device_token = ?");
    // The user_id condition limits the delete to the caller's own row, even when another user
    // holds the same token.
    stmt.bind_int64(1, user_id);
    stmt.bind_text(2, token);
    (void)stmt.execute();  // logged by the database
}

std::vector<PushDevice> devices_of(Database& db, uint32_t user_id, const std::string& bundle_id) {
    std::vector<PushDevice> out;
    auto stmt = db.prepare(
        "SELECT device_token, platform, env FROM push_device_tokens WHERE user_id = ? AND bundle_id = ? "
        "ORDER BY created_at, device_token");
    stmt.bind_int64(1, user_id);
    stmt.bind_text(2, bundle_id);
    while (stmt.step()) out.push_back({stmt.col_text(0), stmt.col_text(1), stmt.col_text(2)});
    return out;
}

}  // namespace orvane::server::push
