// Two-factor authentication state of every account: secrets, recovery codes
// and trusted devices, kept in the database.
#pragma once

#include <cstdint>

namespace orvane::server {

class AuthManager;
class Database;

class TwoFactor {
public:
    TwoFactor(Database& db, AuthManager& auth) : db_(db), auth_(auth) {}
    TwoFactor(const TwoFactor&) = delete;
    TwoFactor& operator=(const TwoFactor&) = delete;

    // Turns two-factor authentication off: secrets and recovery codes emptied,
    // every trusted device revoked.
    void disable(uint32_t user_id);

private:
    [[maybe_unused]] Database& db_;
    [[maybe_unused]] AuthManager& auth_;
};

}  // namespace orvane::server
