// Logins waiting for their second factor, by challenge token: the one owner
// of that table. The login handler adds, the verify handler answers and the
// session check drops what ran out.
// Threads: main thread only; checked in checking builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/owner_thread.h"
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

class PendingChallenges {
public:
    // One challenge per session: the entry's session loses any earlier one,
    // so one connection cannot hold several answers to the same lock.
    void add(const SessionToken& challenge, Pending2fa entry);
    // Null when the token is unknown (or already answered or dropped).
    const Pending2fa* find(const SessionToken& challenge) const;
    void erase(const SessionToken& challenge);
    // Drops every challenge of the user; the sessions that held them.
    std::vector<uint32_t> drop_user(uint32_t user_id);

    // The sessions whose challenge is still alive at `now_ms`.
    std::unordered_set<uint32_t> live_sessions(int64_t now_ms, int64_t lifetime_ms) const;
    // Drops the challenges older than `lifetime_ms` at `now_ms`.
    void drop_expired(int64_t now_ms, int64_t lifetime_ms);

    bool contains(const SessionToken& challenge) const { return find(challenge) != nullptr; }
    size_t size() const;
    bool empty() const { return size() == 0; }
    void clear();

private:
    OwnerThread owner_{"second-factor challenges"};
    std::unordered_map<SessionToken, Pending2fa> pending_;
};

}  // namespace orvane::server::auth
