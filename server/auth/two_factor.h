// Two-factor authentication state of every account: secrets, recovery codes
// and trusted devices, kept in the database.
#pragma once

#include <cstdint>
#include <string>

#include "server/auth/auth_manager.h"

namespace orvane::server {

class Database;

class TwoFactor {
public:
    TwoFactor(Database& db, AuthManager& auth) : db_(db), auth_(auth) {}
    TwoFactor(const TwoFactor&) = delete;
    TwoFactor& operator=(const TwoFactor&) = delete;

    // On only when "totp_enabled" is exactly "1" and a secret is stored.
    bool enabled(uint32_t user_id) {
        return auth_.get_user_setting(user_id, "totp_enabled", "") == "1" &&
               !auth_.get_user_setting(user_id, "totp_secret", "").empty();
    }

    // The trusted-device row the token names for this member, 0 when it does
    // not let the member skip the second factor. Until the device store
    // exists no token does.
    uint64_t check_device(uint32_t user_id, const std::string& device_token, int64_t now_ms) {
        (void)user_id;
        (void)device_token;
        (void)now_ms;
        return 0;
    }

private:
    [[maybe_unused]] Database& db_;
    AuthManager& auth_;
};

}  // namespace orvane::server
