// AuthManager's account side: failure counters and login history,
// registration, per-user settings and the single-thread conveniences.
#include <cstdio>

#include "common/crypto/password_hash.h"
#include "common/crypto/wipe.h"
#include "server/auth/auth_manager.h"
#include "server/db/database.h"

namespace orvane::server {

namespace {

constexpr int64_t LOGIN_HISTORY_MAX_AGE_MS = 7776000000;  // 90 days

bool username_byte_allowed(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// "Username already taken", "Database error" or empty (the name is free).
std::string check_name_free(Database& db, const std::string& username) {
    auto stmt = db.prepare("SELECT id FROM users WHERE username = ?");
    if (!stmt.valid()) return "Database error";
    stmt.bind_text(1, username);
    return stmt.step() ? "Username already taken" : "";
}

}  // namespace

void AuthManager::record_login(uint32_t user_id, const std::string& address, bool success) {
    const int64_t now = clock_();
    if (!success) {
        auto stmt = db_.prepare(
            "UPDATE users SET failed_logins_since = failed_logins_since + 1, last_failed_login_at = ? WHERE id = ?");
        stmt.bind_int64(1, now);
        stmt.bind_int64(2, user_id);
        // Only the count shown at the next login is lost; the lockout is kept in memory.
        (void)stmt.execute();
    }
    {
        auto stmt = db_.prepare("SELECT login_history_enabled FROM users WHERE id = ?");
        stmt.bind_int64(1, user_id);
        if (!stmt.step() || stmt.col_int64(0) == 0) return;
    }
    auto insert = db_.prepare("INSERT INTO login_history (user_id, at, address, success) VALUES (?, ?, ?, ?)");
    insert.bind_int64(1, user_id);
    insert.bind_int64(2, now);
    insert.bind_text(3, address);
    insert.bind_int(4, success ? 1 : 0);
    (void)insert.execute();  // the login goes on without its history row

    auto trim = db_.prepare(
        "DELETE FROM login_history WHERE user_id = ? AND (at < ? OR rowid NOT IN (SELECT rowid FROM login_history "
        "WHERE user_id = ? ORDER BY at DESC LIMIT 50))");
    trim.bind_int64(1, user_id);
    trim.bind_int64(2, now - LOGIN_HISTORY_MAX_AGE_MS);
    trim.bind_int64(3, user_id);
    (void)trim.execute();  // the next login trims again
}

uint32_t AuthManager::user_id_of(const std::string& username) {
    auto stmt = db_.prepare("SELECT id FROM users WHERE username = ?");
    stmt.bind_text(1, username);
    return stmt.step() ? stmt.col_u32(0) : 0;
}

AuthManager::RegisterResult AuthManager::register_check(const std::string& username) {
    RegisterResult r;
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

    auto stmt =
        db_.prepare("INSERT INTO users (username, password_hash, created_at, auth_version) VALUES (?, ?, ?, 2)");
    if (!stmt.valid()) {
        r.error = "Database error";
        return r;
    }
    stmt.bind_text(1, username);
    stmt.bind_text(2, password_hash);
    stmt.bind_int64(3, clock_());
    if (!stmt.execute()) {
        r.error = "Failed to create user";
        return r;
    }
    r.success = true;
    r.user_id = static_cast<uint32_t>(stmt.last_insert_id());
    return r;
}

std::string AuthManager::get_user_setting(uint32_t user_id, const std::string& key,
                                          const std::string& default_value) {
    auto stmt = db_.prepare("SELECT value FROM user_settings WHERE user_id = ? AND key = ?");
    if (!stmt.valid()) return default_value;
    stmt.bind_int64(1, user_id);
    stmt.bind_text(2, key);
    return stmt.step() ? stmt.col_text(0) : default_value;
}

bool AuthManager::set_user_setting(uint32_t user_id, const std::string& key, const std::string& value) {
    auto stmt = db_.prepare(
        "INSERT INTO user_settings (user_id, key, value) VALUES (?, ?, ?) ON CONFLICT(user_id, key) DO UPDATE SET "
        "value = excluded.value");
    if (!stmt.valid()) return false;
    stmt.bind_int64(1, user_id);
    stmt.bind_text(2, key);
    stmt.bind_text(3, value);
    return stmt.execute();
}

AuthManager::RegisterResult AuthManager::register_user(const std::string& username, const std::string& credential) {
    RegisterResult check = register_check(username);
    if (!check.error.empty()) return check;
    std::string hash = crypto::hash_password(credential);
    RegisterResult r = register_insert(username, hash);
    crypto::secure_wipe(hash);
    if (r.success) std::printf("[Auth] Registered user: %s\n", username.c_str());
    return r;
}

AuthManager::LoginResult AuthManager::login(const std::string& username, const std::string& credential,
                                            const std::string& address, const std::string& legacy_password) {
    auto attempt = login_begin(username, credential, address, legacy_password);
    if (!attempt->proceed) return attempt->result;
    login_check(*attempt);
    LoginResult result = login_end(*attempt, true);
    if (!result.success) return result;
    SessionStart start = start_session(result.user_id, result.username);
    result.token = start.token;
    result.replaced = start.replaced;
    return result;
}

}  // namespace orvane::server
