/*
 * Reads and writes rows of the `server_settings` table by key through prepared statements. A
 * statement that cannot be prepared reads as no row, or as a write that did not happen.
 * `all_settings` collects rows until `step` stops.
 */
#include "server/admin/settings_store.h"

#include "server/db/database.h"

namespace orvane::server::admin {

std::optional<std::string> setting(Database& db, std::string_view key) {
    auto stmt = db.prepare("SELECT value FROM server_settings WHERE key = ?");
    if (!stmt.valid()) return std::nullopt;
    stmt.bind_text(1, key);
    if (!stmt.step()) return std::nullopt;
    return stmt.col_text(0);
}

// Returns the result of `execute`. The settings update handler discards it and keeps the running
// value.
bool store_setting(Database& db, std::string_view key, std::string_view value) {
    auto stmt = db.prepare("INSERT OR REPLACE INTO server_settings (key, value) VALUES (?, ?)");
    if (!stmt.valid()) return false;
    stmt.bind_text(1, key);
    stmt.bind_text(2, value);
    return stmt.execute();
}

std::optional<std::vector<std::pair<std::string, std::string>>> all_settings(Database& db) {
    auto stmt = db.prepare("SELECT key, value FROM server_settings");
    if (!stmt.valid()) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> rows;
    while (stmt.step()) rows.emplace_back(stmt.col_text(0), stmt.col_text(1));
    return rows;
}

}  // namespace orvane::server::admin
