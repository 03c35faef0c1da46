/*
 * Reads and writes rows of user_bans and ip_bans through prepared statements. Each operation is
 * one template shared by integer keys (user ids) and text keys (addresses), which picks bind_int64
 * or bind_text at compile time. Single-ban reads and the address list delete rows that ran out as
 * they pass. has_running_user_ban and the user list only read. The sweep deletes every due row.
 */
#include "server/admin/ban_store.h"

#include <type_traits>

#include "server/auth/account_store.h"
#include "server/db/database.h"

namespace orvane::server::admin {
namespace {

// An end time of 0 never runs out, and any other runs out only strictly before now: expires_at
// 5000 at now 5000 still reads live here, though the sweep's "expires_at <= ?" would remove the
// same row.
bool ran_out(int64_t expires_at, int64_t now) { return expires_at > 0 && expires_at < now; }

// Reads the row that `select` finds for the key; deletes it with `remove`
// when it ran out.
template <class Key>
std::optional<Ban> live_ban(Database& db, const char* select, const char* remove, const Key& key, int64_t now) {
    // One binder serves both the select and the delete, so both statements must take the key as
    // parameter 1.
    auto bind = [&key](Database::Statement& stmt) {
        if constexpr (std::is_integral_v<Key>) stmt.bind_int64(1, key);
        else stmt.bind_text(1, key);
    };
    auto stmt = db.prepare(select);
    if (!stmt.valid()) return std::nullopt;
    bind(stmt);
    // No row, or a step that fails, reads as no ban.
    if (!stmt.step()) return std::nullopt;
    Ban ban{stmt.col_text(0), stmt.col_int64(1)};
    // The select is reset before the delete on the same table runs.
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
    // COALESCE turns a NULL reason into empty text and a NULL end time into 0, which ran_out
    // treats as for good.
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

namespace {

template <class Key>
void bind_key(Database::Statement& stmt, const Key& key) {
    if constexpr (std::is_integral_v<Key>) stmt.bind_int64(1, key);
    else stmt.bind_text(1, key);
}

// Parameter 1 is the key; parameters 2 to 5 follow the column order of the INSERT text passed by
// store_user_ban and store_ip_ban.
template <class Key>
bool store_ban(Database& db, const char* sql, const Key& key, const NewBan& ban) {
    auto stmt = db.prepare(sql);
    if (!stmt.valid()) return false;
    bind_key(stmt, key);
    stmt.bind_int64(2, ban.banned_by);
    stmt.bind_text(3, ban.reason);
    stmt.bind_int64(4, ban.banned_at);
    stmt.bind_int64(5, ban.expires_at);
    return stmt.execute();
}

template <class Key>
bool remove_ban(Database& db, const char* sql, const Key& key) {
    auto stmt = db.prepare(sql);
    if (!stmt.valid()) return false;
    bind_key(stmt, key);
    return stmt.execute();
}

// Selects the keys due at `now`, then deletes them one by one.
template <class Key>
Swept<Key> sweep(Database& db, const char* select, const char* remove, int64_t now) {
    Swept<Key> swept;
    std::vector<Key> due;
    {
        // The select lives in its own scope, so it is finished before any delete runs.
        auto stmt = db.prepare(select);
        // A select that cannot be prepared ends the sweep with nothing removed and complete false.
        if (!stmt.valid()) return {{}, false};
        stmt.bind_int64(1, now);
        while (stmt.step()) {
            if constexpr (std::is_integral_v<Key>) due.push_back(stmt.col_u32(0));
            else due.push_back(stmt.col_text(0));
        }
    }
    for (const Key& key : due) {
        auto del = db.prepare(remove);
        if (!del.valid()) {
            swept.complete = false;
            break;
        }
        bind_key(del, key);
        // A delete that fails to execute leaves its key out of removed, but the sweep goes on and
        // complete stays true.
        if (del.execute()) swept.removed.push_back(key);
    }
    return swept;
}

}  // namespace

bool store_user_ban(Database& db, uint32_t user_id, const NewBan& ban) {
    // Checked before the write, so no ban row is stored for a user id without an account.
    if (accounts::missing(db, user_id)) return false;
    return store_ban(db,
                     "INSERT OR REPLACE INTO user_bans (user_id, banned_by, reason, banned_at, expires_at) "
                     "VALUES (?, ?, ?, ?, ?)",
                     user_id, ban);
}

bool store_ip_ban(Database& db, const std::string& address, const NewBan& ban) {
    return store_ban(db,
                     "INSERT OR REPLACE INTO ip_bans (ip, banned_by, reason, banned_at, expires_at) "
                     "VALUES (?, ?, ?, ?, ?)",
                     address, ban);
}

BanAuthor ban_author(Database& db, uint32_t user_id) {
    auto stmt = db.prepare("SELECT banned_by FROM user_bans WHERE user_id = ?");
    // A statement that cannot be prepared is failed, unlike the empty answer below, which means no
    // ban row.
    if (!stmt.valid()) return {true, std::nullopt};
    stmt.bind_int64(1, user_id);
    if (!stmt.step()) return {};
    return {false, stmt.col_u32(0)};
}

bool remove_user_ban(Database& db, uint32_t user_id) {
    return remove_ban(db, "DELETE FROM user_bans WHERE user_id = ?", user_id);
}

bool remove_ip_ban(Database& db, const std::string& address) {
    return remove_ban(db, "DELETE FROM ip_bans WHERE ip = ?", address);
}

std::vector<BanListEntry> user_ban_list(Database& db) {
    std::vector<BanListEntry> bans;
    // Inner joins drop rows whose banned or banning account is gone. There is no ORDER BY, so the
    // order is the database's.
    auto stmt = db.prepare(
        "SELECT b.user_id, u.username, COALESCE(b.reason, ''), b.banned_at, COALESCE(b.expires_at, 0), bu.username "
        "FROM user_bans b JOIN users u ON b.user_id = u.id JOIN users bu ON b.banned_by = bu.id");
    if (!stmt.valid()) return bans;
    while (stmt.step())
        bans.push_back({stmt.col_u32(0), stmt.col_text(1), stmt.col_text(2), stmt.col_int64(3), stmt.col_int64(4),
                        stmt.col_text(5)});
    return bans;
}

std::vector<IpBanListEntry> ip_ban_list(Database& db, int64_t now) {
    std::vector<IpBanListEntry> bans;
    std::vector<std::string> ran_out_rows;
    {
        auto stmt = db.prepare(
            "SELECT b.ip, COALESCE(b.reason, ''), b.banned_at, COALESCE(b.expires_at, 0), "
            "COALESCE(u.username, 'Unknown') FROM ip_bans b LEFT JOIN users u ON b.banned_by = u.id "
            "ORDER BY b.banned_at DESC");
        if (!stmt.valid()) return bans;
        while (stmt.step()) {
            IpBanListEntry ban{stmt.col_text(0), stmt.col_text(1), stmt.col_int64(2), stmt.col_int64(3),
                               stmt.col_text(4)};
            // Rows that ran out are only collected here; they are deleted after the select's scope
            // has closed.
            if (ran_out(ban.expires_at, now)) ran_out_rows.push_back(std::move(ban.ip));
            else bans.push_back(std::move(ban));
        }
    }
    // A failed clean-up leaves only a dead row, which the sweep takes later.
    for (const std::string& ip : ran_out_rows) (void)remove_ip_ban(db, ip);
    return bans;
}

Swept<uint32_t> remove_expired_user_bans(Database& db, int64_t now) {
    // "expires_at > 0" keeps bans for good out of the sweep.
    return sweep<uint32_t>(db, "SELECT user_id FROM user_bans WHERE expires_at > 0 AND expires_at <= ?",
                           "DELETE FROM user_bans WHERE user_id = ?", now);
}

Swept<std::string> remove_expired_ip_bans(Database& db, int64_t now) {
    return sweep<std::string>(db, "SELECT ip FROM ip_bans WHERE expires_at > 0 AND expires_at <= ?",
                              "DELETE FROM ip_bans WHERE ip = ?", now);
}

}  // namespace orvane::server::admin
