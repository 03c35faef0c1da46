// The login tokens of logged-in users, in memory only: at most one token per
// user, and `user_tokens_` maps a user to a token exactly when `sessions_` maps
// that token to that user. Main thread only; checked in checking builds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/owner_thread.h"
#include "common/session_token.h"

namespace orvane::server {

class SessionRegistry {
public:
    struct SessionInfo {
        uint32_t user_id = 0;
        std::string username;  // as the user typed it at login
    };

    // Registers `token` for the user and returns the token it replaced, if any.
    std::optional<SessionToken> add(const SessionToken& token, uint32_t user_id, const std::string& username);
    // Forgets a token; unknown or already replaced tokens change nothing.
    void remove(const SessionToken& token);
    // The user id of a known token, 0 otherwise.
    uint32_t user_of(const SessionToken& token);
    // The name stored with the user's token; empty when the user has none.
    std::string username_of(uint32_t user_id);

private:
    OwnerThread owner_{"login tokens"};
    std::unordered_map<SessionToken, SessionInfo> sessions_;
    std::unordered_map<uint32_t, SessionToken> user_tokens_;
};

}  // namespace orvane::server
