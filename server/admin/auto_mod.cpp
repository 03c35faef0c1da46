#include "server/admin/auto_mod.h"

#include "server/db/database.h"

namespace orvane::server {

AutoMod::AutoMod(Database& db) : db_(db) {
    db_.execute(
        "CREATE TABLE IF NOT EXISTS automod_rules ("
        "id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "name TEXT NOT NULL, "
        "type INTEGER NOT NULL, "
        "pattern TEXT NOT NULL DEFAULT '', "
        "threshold INTEGER NOT NULL DEFAULT 0, "
        "enabled INTEGER NOT NULL DEFAULT 1, "
        "created_by INTEGER NOT NULL DEFAULT 0, "
        "created_at INTEGER NOT NULL DEFAULT 0)");
}

void AutoMod::load() {
    std::vector<Rule> loaded;
    auto stmt = db_.prepare(
        "SELECT id, name, type, pattern, threshold, enabled, created_by, created_at FROM automod_rules ORDER BY id");
    while (stmt.step()) {
        Rule r;
        r.id = stmt.col_u32(0);
        r.name = stmt.col_text(1);
        r.type = stmt.col_int(2);
        r.pattern = stmt.col_text(3);
        r.threshold = stmt.col_int(4);
        r.enabled = stmt.col_int(5) != 0;
        r.created_by = stmt.col_u32(6);
        r.created_at = stmt.col_int64(7);
        loaded.push_back(std::move(r));
    }
    std::lock_guard lock(mutex_);
    rules_ = std::move(loaded);
}

std::vector<AutoMod::Rule> AutoMod::rules() {
    std::lock_guard lock(mutex_);
    return rules_;
}

}  // namespace orvane::server
