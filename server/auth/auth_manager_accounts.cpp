// AuthManager's account side: failure counters and login history,
// registration, per-user settings and the single-thread conveniences.
#include <cstdio>

#include "common/crypto/password_hash.h"
#include "common/crypto/wipe.h"
#include "server/auth/account_store.h"
#include "server/auth/auth_manager.h"
#include "server/db/database.h"

namespace orvane::server {

namespace {

// 90 days of 86400000 ms each. append_history deletes any row stamped earlier than now minus this.
constexpr int64_t LOGIN_HISTORY_MAX_AGE_MS = 7776000000;  // 90 days

// Allows ASCII letters, digits, '_' and '-' only. Every byte of 128 or above, as in UTF-8 names,
// fails.
bool username_byte_allowed(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// "Username already taken", "Database error" or empty (the name is free).
std::string check_name_free(Database& db, const std::string& username) {
    // A failed lookup is reported as a database error rather than a free name, so registration
    // never goes on after an unread row.
    const accounts::Lookup<uint32_t> found = accounts::find_by_name(db, username);
    if (found.failed) return "Database error";
    return found.row ? "Username already taken" : "";
}

}  // namespace

void AuthManager::record_login(uint32_t user_id, const std::string& address, bool success) {
    const int64_t now = clock_();
    // A failed count loses only the figure shown at the next login; the
    // lockout is kept in memory.
    if (!success) accounts::count_failed_login(db_, user_id, now);
    // History is written only for users who keep it, while failures are counted either way.
    if (accounts::login_history_enabled(db_, user_id)) append_history(user_id, address, success, now);
}

void AuthManager::add_login_history(uint32_t user_id, const std::string& address, bool success) {
    append_history(user_id, address, success, clock_());
}

void AuthManager::append_history(uint32_t user_id, const std::string& address, bool success, int64_t now) {
    auto insert = db_.prepare("INSERT INTO login_history (user_id, at, address, success) VALUES (?, ?, ?, ?)");
    insert.bind_int64(1, user_id);
    insert.bind_int64(2, now);
    insert.bind_text(3, address);
    insert.bind_int(4, success ? 1 : 0);
    (void)insert.execute();  // the login goes on without its history row

    // Deletes the user's rows older than 90 days and any row outside the newest 50 by time, so
    // each insert leaves at most 50 rows.
    auto trim = db_.prepare(
        "DELETE FROM login_history WHERE user_id = ? AND (at < ? OR rowid NOT IN (SELECT rowid FROM login_history "
        "WHERE user_id = ? ORDER BY at DESC LIMIT 50))");
    trim.bind_int64(1, user_id);
    trim.bind_int64(2, now - LOGIN_HISTORY_MAX_AGE_MS);
    trim.bind_int64(3, user_id);
    (void)trim.execute();  // the next login trims again
}

std::vector<LoginRecord> AuthManager::login_history(uint32_t user_id, int limit) {
    std::vector<LoginRecord> out;
    auto stmt = db_.prepare("SELECT at, address, success FROM login_history WHERE user_id = ? ORDER BY at DESC LIMIT ?");
    if (!stmt.valid()) return out;
    stmt.bind_int64(1, user_id);
    stmt.bind_int(2, limit);
    while (stmt.step()) out.push_back({stmt.col_int64(0), stmt.col_text(1), stmt.col_int64(2) != 0});
    return out;
}

void AuthManager::clear_login_history(uint32_t user_id) {
    auto stmt = db_.prepare("DELETE FROM login_history WHERE user_id = ?");
    if (!stmt.valid()) return;
    stmt.bind_int64(1, user_id);
    (void)stmt.execute();
}

uint32_t AuthManager::user_id_of(const std::string& username) {
    return accounts::id_by_name(db_, username);
}

AuthManager::RegisterResult AuthManager::register_check(const std::string& username) {
    RegisterResult r;
    // The checks run in order: length, then characters, then the database. So "a b" is refused for
    // its space without a query.
    if (username_length_invalid(username)) {
        r.error = "Username must be 1-32 characters";
        return r;
    }
    for (unsigned char c : username) {
        if (!username_byte_allowed(c)) {
            r.error = "Username can only contain letters, numbers, _ and -";
            return r;
        }
    }
    r.error = check_name_free(db_, username);
    return r;
}

AuthManager::RegisterResult AuthManager::register_insert(const std::string& username,
                                                         const std::string& password_hash) {
    RegisterResult r;
    // The name may have been taken while the password was being hashed.
    r.error = check_name_free(db_, username);
    if (!r.error.empty()) return r;

    const accounts::Created created = accounts::insert_account(db_, username, password_hash, clock_());
    // Every outcome other than Ran fails: NotPrepared reports a database error, and any other
    // outcome a generic failure.
    if (created.outcome != accounts::Write::Ran) {
        r.error = created.outcome == accounts::Write::NotPrepared ? "Database error" : "Failed to create user";
        return r;
    }
    r.success = true;
    r.user_id = created.user_id;
    return r;
}

std::string AuthManager::get_user_setting(uint32_t user_id, const std::string& key,
                                          const std::string& default_value) {
    auto stmt = db_.prepare("SELECT value FROM user_settings WHERE user_id = ? AND key = ?");
    // A setting that cannot be read and a setting never set both give default_value.
    if (!stmt.valid()) return default_value;
    stmt.bind_int64(1, user_id);
    stmt.bind_text(2, key);
    return stmt.step() ? stmt.col_text(0) : default_value;
}

bool AuthManager::set_user_setting(uint32_t user_id, const std::string& key, const std::string& value) {
    // Upserts on (user_id, key): writing the same key twice replaces the value, so a user holds
    // one row per key.
    auto stmt = db_.prepare(
        "INSERT INTO user_settings (user_id, key, value) VALUES (?, ?, ?) ON CONFLICT(user_id, key) DO UPDATE SET "
        "value = excluded.value");
    if (!stmt.valid()) return false;
    stmt.bind_int64(1, user_id);
    stmt.bind_text(2, key);
    stmt.bind_text(3, value);
    return stmt.execute();
}

std::vector<UserSettingEntry> AuthManager::user_settings(uint32_t user_id) {
    std::vector<UserSettingEntry> out;
    auto stmt = db_.prepare("SELECT key, value FROM user_settings WHERE user_id = ?");
    if (!stmt.valid()) return out;
    stmt.bind_int64(1, user_id);
    while (stmt.step()) out.push_back({stmt.col_text(0), stmt.col_text(1)});
    return out;
}

AuthManager::RegisterResult AuthManager::register_user(const std::string& username, const std::string& credential) {
    RegisterResult check = register_check(username);
    if (!check.error.empty()) return check;
    // The password is hashed only after the cheap checks pass. The hash is wiped once the insert
    // has used it, whatever the outcome.
    std::string hash = crypto::hash_password(credential);
    RegisterResult r = register_insert(username, hash);
    crypto::secure_wipe(hash);
    if (r.success) std::printf("[Auth] Registered user: %s\n", username.c_str());
    return r;
}

AuthManager::LoginResult AuthManager::login(const std::string& username, const std::string& credential,
                                            const std::string& address, const std::string& legacy_password) {
    auto attempt = login_begin(username, credential, address, legacy_password);
    // An attempt refused at begin never reaches login_end, which keeps to the rule that only
    // attempts with proceed set are closed.
    if (!attempt->proceed) return attempt->result;
    login_check(*attempt);
    // session_alive is passed as true because this path has no connection that could close.
    LoginResult result = login_end(*attempt, true);
    if (!result.success) return result;
    // A token is issued right after login_end, without the ban, disabled-account or second-factor
    // checks of the server's login path.
    SessionStart start = start_session(result.user_id, result.username);
    result.token = start.token;
    result.replaced = start.replaced;
    return result;
}

}  // namespace orvane::server
