/*
 * The second-factor challenge table keyed by token, with every call checked against its owner
 * thread. add keeps at most one challenge per session, find and erase serve the answer, and
 * drop_user, live_sessions and drop_expired sweep by user or by age.
 */
#include "server/auth/pending_challenges.h"

#include <utility>

namespace orvane::server::auth {

void PendingChallenges::add(const SessionToken& challenge, Pending2fa entry) {
    owner_.check();
    // Drops the session's earlier challenges before inserting; a challenge token already present
    // is overwritten.
    std::erase_if(pending_, [&](const auto& p) { return p.second.session_id == entry.session_id; });
    pending_[challenge] = std::move(entry);
}

const Pending2fa* PendingChallenges::find(const SessionToken& challenge) const {
    owner_.check();
    const auto it = pending_.find(challenge);
    // The pointer lives in the map, so a later add, erase or drop can leave it dangling.
    return it == pending_.end() ? nullptr : &it->second;
}

void PendingChallenges::erase(const SessionToken& challenge) {
    owner_.check();
    pending_.erase(challenge);
}

std::vector<uint32_t> PendingChallenges::drop_user(uint32_t user_id) {
    owner_.check();
    std::vector<uint32_t> sessions;
    std::erase_if(pending_, [&](const auto& p) {
        if (p.second.user_id != user_id) return false;
        sessions.push_back(p.second.session_id);
        return true;
    });
    return sessions;
}

std::unordered_set<uint32_t> PendingChallenges::live_sessions(int64_t now_ms, int64_t lifetime_ms) const {
    owner_.check();
    std::unordered_set<uint32_t> sessions;
    for (const auto& [token, p] : pending_)
        if (now_ms - p.created_ms <= lifetime_ms) sessions.insert(p.session_id);
    return sessions;
}

void PendingChallenges::drop_expired(int64_t now_ms, int64_t lifetime_ms) {
    owner_.check();
    std::erase_if(pending_, [&](const auto& p) { return now_ms - p.second.created_ms > lifetime_ms; });
}

size_t PendingChallenges::size() const {
    owner_.check();
    return pending_.size();
}

void PendingChallenges::clear() {
    owner_.check();
    pending_.clear();
}

}  // namespace orvane::server::auth
