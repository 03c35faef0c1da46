/*
 * Reads and writes single rows of the `users` table through prepared statements. Key lookups
 * return a `Lookup` whose `failed` flag tells a statement that could not be prepared apart from a
 * missing row. The wrappers `id_by_name` and `username_of` fold both into 0 or empty text. Inserts
 * report Ran, Failed or NotPrepared together with the new id. Updates whose callers need an answer
 * return whether they ran, or whether they changed exactly one row. Visit, counter and presence
 * writes go through `run` and report nothing. Nothing is kept between calls.
 */
#include "server/auth/account_store.h"

#include "server/db/database.h"

namespace orvane::server::accounts {

namespace {

// Runs a write whose failure the database layer logs and the caller ignores.
void run(Database::Statement& stmt) {
    // Executes only a prepared statement and discards the result.
    if (stmt.valid()) (void)stmt.execute();
}

}  // namespace

// Three outcomes: `{true, nullopt}` when preparing failed, a default `Lookup` (failed false, no
// row) when no account matches, and `{false, id}` when one does.
Lookup<uint32_t> find_by_name(Database& db, std::string_view username) {
    auto stmt = db.prepare("SELECT id FROM users WHERE username = ?");
    if (!stmt.valid()) return {true, std::nullopt};
    stmt.bind_text(1, username);
    if (!stmt.step()) return {};
    return {false, stmt.col_u32(0)};
}

// A failed lookup and a missing account both become 0.
uint32_t id_by_name(Database& db, std::string_view username) {
    return find_by_name(db, username).row.value_or(0);
}

uint32_t id_by_name_nocase(Database& db, std::string_view username) {
    // With several names differing only in case, the lowest id wins. For example, "Ann" with id 7
    // and "ann" with id 3 both match "ANN", and 3 is returned.
    auto stmt = db.prepare("SELECT id FROM users WHERE username = ? COLLATE NOCASE ORDER BY id LIMIT 1");
    stmt.bind_text(1, username);
    return stmt.step() ? stmt.col_u32(0) : 0;
}

Lookup<std::string> find_username(Database& db, uint32_t user_id) {
    auto stmt = db.prepare("SELECT username FROM users WHERE id = ?");
    if (!stmt.valid()) return {true, std::nullopt};
    stmt.bind_int64(1, user_id);
    if (!stmt.step()) return {};
    return {false, stmt.col_text(0)};
}

std::string username_of(Database& db, uint32_t user_id) {
    return find_username(db, user_id).row.value_or(std::string{});
}

// A failed lookup returns false, so the caller's write goes ahead and reports its own error.
bool missing(Database& db, uint32_t user_id) {
    const Lookup<std::string> found = find_username(db, user_id);
    return !found.failed && !found.row;
}

namespace {

// Binds the username, hash and creation time as parameters 1 to 3 of `sql`. A statement that
// cannot be prepared yields the default `Created`, which is NotPrepared with id 0. A failed
// execute yields Failed with id 0. On success the id is the insert id narrowed to 32 bits.
Created insert_user(Database& db, const char* sql, std::string_view username, std::string_view password_hash,
                    int64_t created_at) {
    auto stmt = db.prepare(sql);
    if (!stmt.valid()) return {};
    stmt.bind_text(1, username);
    stmt.bind_text(2, password_hash);
    stmt.bind_int64(3, created_at);
    if (!stmt.execute()) return {Write::Failed, 0};
    return {Write::Ran, static_cast<uint32_t>(stmt.last_insert_id())};
}

}  // namespace

Created insert_account(Database& db, std::string_view username, std::string_view password_hash, int64_t created_at) {
    // The auth version 2 is fixed in the SQL, not bound.
    return insert_user(db, "INSERT INTO users (username, password_hash, created_at, auth_version) VALUES (?, ?, ?, 2)",
                       username, password_hash, created_at);
}

Created insert_disabled_account(Database& db, std::string_view username, std::string_view password_hash,
                                int64_t created_at) {
    return insert_user(
        db, "INSERT INTO users (username, password_hash, created_at, auth_version, disabled) VALUES (?, ?, ?, 2, 1)",
        username, password_hash, created_at);
}

// COALESCE makes NULL flags read as false. Any nonzero value reads as true.
std::optional<Standing> standing(Database& db, uint32_t user_id) {
    auto stmt = db.prepare(
        "SELECT username, COALESCE(disabled, 0), COALESCE(pending_approval, 0) FROM users WHERE id = ?");
    if (!stmt.valid()) return std::nullopt;
    stmt.bind_int64(1, user_id);
    if (!stmt.step()) return std::nullopt;
    return Standing{stmt.col_text(0), stmt.col_int64(1) != 0, stmt.col_int64(2) != 0};
}

std::vector<PendingUserInfo> pending_accounts(Database& db) {
    auto stmt = db.prepare(
        "SELECT id, username, created_at FROM users WHERE COALESCE(pending_approval, 0) = 1 ORDER BY created_at");
    std::vector<PendingUserInfo> out;
    while (stmt.step()) out.push_back({stmt.col_u32(0), stmt.col_text(1), stmt.col_u64(2)});
    return out;
}

bool mark_pending(Database& db, uint32_t user_id) {
    auto stmt = db.prepare("UPDATE users SET pending_approval = 1 WHERE id = ?");
    stmt.bind_int64(1, user_id);
    return stmt.execute();
}

bool set_disabled(Database& db, uint32_t user_id, bool disabled) {
    auto stmt = db.prepare("UPDATE users SET disabled = ? WHERE id = ?");
    stmt.bind_int64(1, disabled ? 1 : 0);
    stmt.bind_int64(2, user_id);
    return stmt.execute();
}

bool clear_pending(Database& db, uint32_t user_id) {
    auto stmt = db.prepare("UPDATE users SET pending_approval = 0 WHERE id = ?");
    stmt.bind_int64(1, user_id);
    // Requiring exactly one changed row turns an unknown id into false, unlike `set_disabled`,
    // which returns only whether the statement ran.
    return stmt.execute() && stmt.changes() == 1;
}

bool delete_account(Database& db, uint32_t user_id) {
    auto stmt = db.prepare("DELETE FROM users WHERE id = ?");
    stmt.bind_int64(1, user_id);
    // An id with no row deletes nothing and returns false.
    return stmt.execute() && stmt.changes() == 1;
}

Lookup<Credentials> credentials_by_name(Database& db, std::string_view username) {
    // A NULL auth version reads as 1.
    auto stmt = db.prepare("SELECT id, password_hash, COALESCE(auth_version, 1) FROM users WHERE username = ?");
    if (!stmt.valid()) return {true, std::nullopt};
    stmt.bind_text(1, username);
    if (!stmt.step()) return {};
    Lookup<Credentials> found{false, Credentials{stmt.col_u32(0), stmt.col_text(1), stmt.col_int(2)}};
    // The reset comes after the hash has been copied into `found`.
    stmt.reset();  // lets go of the row's copy of the hash
    return found;
}

Lookup<std::string> password_hash_of(Database& db, uint32_t user_id) {
    auto stmt = db.prepare("SELECT password_hash FROM users WHERE id = ?");
    if (!stmt.valid()) return {true, std::nullopt};
    stmt.bind_int64(1, user_id);
    if (!stmt.step()) return {};
    return {false, stmt.col_text(0)};
}

bool store_password_hash(Database& db, uint32_t user_id, std::string_view hash) {
    // Writing the hash also moves the row to auth version 2, in the same statement.
    auto stmt = db.prepare("UPDATE users SET password_hash = ?, auth_version = 2 WHERE id = ?");
    if (!stmt.valid()) return false;
    stmt.bind_text(1, hash);
    stmt.bind_int64(2, user_id);
    const bool stored = stmt.execute() && stmt.changes() == 1;
    // The reset comes after `changes()` has been read.
    stmt.reset();  // clears the bound hash
    return stored;
}

std::optional<Visit> previous_visit(Database& db, uint32_t user_id) {
    // Only `last_ip` and `last_seen_at` are given defaults here. The other columns are read as the
    // row holds them.
    auto stmt = db.prepare(
        "SELECT COALESCE(last_ip, ''), COALESCE(last_seen_at, 0), failed_logins_since, last_failed_login_at, "
        "created_at, rules_accepted_version, login_history_enabled FROM users WHERE id = ?");
    if (!stmt.valid()) return std::nullopt;
    stmt.bind_int64(1, user_id);
    if (!stmt.step()) return std::nullopt;
    // The column order matches the field order of `Visit`. A nonzero login history flag reads as
    // true.
    return Visit{stmt.col_text(0),   stmt.col_int64(1), stmt.col_u32(2),       stmt.col_int64(3),
                 stmt.col_int64(4), stmt.col_u32(5),   stmt.col_int64(6) != 0};
}

void start_visit(Database& db, uint32_t user_id, std::string_view address, int64_t now_s, bool reset_presence) {
    // A single update clears the failure count and stores the address and the time in seconds.
    // With `reset_presence` it also zeroes the presence and empties the status text.
    auto stmt = db.prepare(reset_presence ? "UPDATE users SET failed_logins_since = 0, last_ip = ?, last_seen_at = ?, "
                                            "presence = 0, status_text = '' WHERE id = ?"
                                          : "UPDATE users SET failed_logins_since = 0, last_ip = ?, last_seen_at = ? "
                                            "WHERE id = ?");
    stmt.bind_text(1, address);
    stmt.bind_int64(2, now_s);
    stmt.bind_int64(3, user_id);
    run(stmt);
}

void end_visit(Database& db, uint32_t user_id, int64_t now_s) {
    auto stmt = db.prepare("UPDATE users SET last_seen_at = ? WHERE id = ?");
    stmt.bind_int64(1, now_s);
    stmt.bind_int64(2, user_id);
    run(stmt);
}

void count_failed_login(Database& db, uint32_t user_id, int64_t now_ms) {
    // The increment happens inside SQL, so no read is needed. The failure time is stored in ms,
    // while `last_seen_at` is in seconds.
    auto stmt = db.prepare(
        "UPDATE users SET failed_logins_since = failed_logins_since + 1, last_failed_login_at = ? WHERE id = ?");
    stmt.bind_int64(1, now_ms);
    stmt.bind_int64(2, user_id);
    run(stmt);
}

void set_presence(Database& db, uint32_t user_id, int64_t presence, std::string_view status_text) {
    auto stmt = db.prepare("UPDATE users SET presence = ?, status_text = ? WHERE id = ?");
    stmt.bind_int64(1, presence);
    stmt.bind_text(2, status_text);
    stmt.bind_int64(3, user_id);
    run(stmt);
}

bool login_history_enabled(Database& db, uint32_t user_id) {
    auto stmt = db.prepare("SELECT login_history_enabled FROM users WHERE id = ?");
    stmt.bind_int64(1, user_id);
    // Returns false when there is no row, and true only for a nonzero stored value.
    return stmt.step() && stmt.col_int64(0) != 0;
}

void set_login_history_enabled(Database& db, uint32_t user_id, bool enabled) {
    auto stmt = db.prepare("UPDATE users SET login_history_enabled = ? WHERE id = ?");
    // Stored as 1 or 0.
    stmt.bind_int(1, enabled ? 1 : 0);
    stmt.bind_int64(2, user_id);
    run(stmt);
}

void set_rules_accepted_version(Database& db, uint32_t user_id, uint32_t version) {
    auto stmt = db.prepare("UPDATE users SET rules_accepted_version = ? WHERE id = ?");
    stmt.bind_int64(1, version);
    stmt.bind_int64(2, user_id);
    run(stmt);
}

}  // namespace orvane::server::accounts
