#include "server/admin/ban_store.h"

#include <type_traits>

#include "server/db/database.h"

namespace orvane::server::admin {
namespace {

bool ran_out(int64_t expires_at, int64_t now) { return expires_at > 0 && expires_at < now; }

// Reads the row that `select` finds for the key; deletes it with `remove`
// when it ran out.
template <class Key>
std::optional<Ban> live_ban(Database& db, const char* select, const char* remove, const Key& key, int64_t now) {
    auto bind = [&key](Database::Statement& stmt) {
        if constexpr (std::is_integral_v<Key>) stmt.bind_int64(1, key);
        else stmt.bind_text(1, key);
    };
    auto stmt = db.prepare(select);
    if (!stmt.valid()) return std::nullopt;
    bind(stmt);
    if (!stmt.step()) return std::nullopt;
    Ban ban{stmt.col_text(0), stmt.col_int64(1)};
    stmt.reset();
    if (!ran_out(ban.expires_at, now)) return ban;
    auto del = db.prepare(remove);
    bind(del);
    // A failed clean-up leaves only a dead row: the ban has run out either way.
    (void)del.execute();
    return std::nullopt;
}

}  // namespace

std::optional<Ban> live_ip_ban(Database& db, const std::string& address, int64_t now) {
    return live_ban(db, "SELECT reason, expires_at FROM ip_bans WHERE ip = ?", "DELETE FROM ip_bans WHERE ip = ?",
                    address, now);
}

std::optional<Ban> live_user_ban(Database& db, uint32_t user_id, int64_t now) {
    return live_ban(db, "SELECT COALESCE(reason, ''), COALESCE(expires_at, 0) FROM user_bans WHERE user_id = ?",
                    "DELETE FROM user_bans WHERE user_id = ?", user_id, now);
}

bool has_running_user_ban(Database& db, uint32_t user_id, int64_t now) {
    Database::Statement ban = db.prepare(
        "SELECT 1 FROM user_bans WHERE user_id = ? AND (expires_at = 0 OR expires_at > ?) LIMIT 1");
    ban.bind_int64(1, user_id);
    ban.bind_int64(2, now);
    return ban.valid() && ban.step();
}

std::vector<uint32_t> remove_expired_user_bans(Database& db, int64_t now) {
    std::vector<uint32_t> users;
    {
        auto stmt = db.prepare("SELECT user_id FROM user_bans WHERE expires_at > 0 AND expires_at < ?");
        stmt.bind_int64(1, now);
        while (stmt.step()) users.push_back(stmt.col_u32(0));
    }
    std::vector<uint32_t> removed;
    for (uint32_t user_id : users) {
        auto del = db.prepare("DELETE FROM user_bans WHERE user_id = ?");
        del.bind_int64(1, user_id);
        if (del.execute()) removed.push_back(user_id);
    }
    return removed;
}

std::vector<std::string> remove_expired_ip_bans(Database& db, int64_t now) {
    std::vector<std::string> addresses;
    {
        auto stmt = db.prepare("SELECT ip FROM ip_bans WHERE expires_at > 0 AND expires_at < ?");
        stmt.bind_int64(1, now);
        while (stmt.step()) addresses.push_back(stmt.col_text(0));
    }
    std::vector<std::string> removed;
    for (const std::string& ip : addresses) {
        auto del = db.prepare("DELETE FROM ip_bans WHERE ip = ?");
        del.bind_text(1, ip);
        if (del.execute()) removed.push_back(ip);
    }
    return removed;
}

}  // namespace orvane::server::admin
