// Logins waiting for their second factor, by challenge token: the one owner
// of that table. The login handler adds, the verify handler answers and the
// session check drops what ran out. Main thread only, no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/session_token.h"

namespace orvane::server::auth {

struct Pending2fa {
    uint32_t session_id = 0;  // only this session may answer
    uint32_t user_id = 0;
    SessionToken token;
    std::string username;
    std::optional<SessionToken> replaced;
    int64_t created_ms = 0;
    bool pending_approval = false;
};

struct PendingChallenges {
    std::unordered_map<SessionToken, Pending2fa> pending;
};

}  // namespace orvane::server::auth
