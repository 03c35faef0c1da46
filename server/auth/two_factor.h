// Two-factor authentication state of every account: secrets, recovery codes
// and trusted devices, kept in the database.
#pragma once

namespace orvane::server {

class AuthManager;
class Database;

class TwoFactor {
public:
    TwoFactor(Database& db, AuthManager& auth) : db_(db), auth_(auth) {}
    TwoFactor(const TwoFactor&) = delete;
    TwoFactor& operator=(const TwoFactor&) = delete;

private:
    [[maybe_unused]] Database& db_;
    [[maybe_unused]] AuthManager& auth_;
};

}  // namespace orvane::server
