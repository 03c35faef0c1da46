/*
 * Tracks login sessions by token and keeps at most one token per user. sessions_ maps a token to
 * its user id and username, and user_tokens_ maps a user back to that user's current token. add
 * replaces a user's earlier token and returns it, and both lookups answer from these two maps.
 */
#include "server/auth/session_registry.h"

namespace orvane::server {

// For example, if user 7 holds token A, adding B for user 7 erases A's entry, points 7 at B and
// returns A.
std::optional<SessionToken> SessionRegistry::add(const SessionToken& token, uint32_t user_id,
                                                 const std::string& username) {
    owner_.check();
    std::optional<SessionToken> replaced;
    if (auto it = user_tokens_.find(user_id); it != user_tokens_.end()) {
        replaced = it->second;
        sessions_.erase(it->second);
        user_tokens_.erase(it);
    }
    sessions_[token] = SessionInfo{user_id, username};
    user_tokens_[user_id] = token;
    return replaced;
}

void SessionRegistry::remove(const SessionToken& token) {
    owner_.check();
    auto it = sessions_.find(token);
    if (it == sessions_.end()) return;
    auto ut = user_tokens_.find(it->second.user_id);
    // The user's mapping is cleared only if it still names this token, so removing a token that
    // has been replaced leaves the newer one in place.
    if (ut != user_tokens_.end() && ut->second == token) user_tokens_.erase(ut);
    sessions_.erase(it);
}

uint32_t SessionRegistry::user_of(const SessionToken& token) {
    owner_.check();
    auto it = sessions_.find(token);
    // 0 stands for an unknown token.
    return it == sessions_.end() ? 0 : it->second.user_id;
}

std::string SessionRegistry::username_of(uint32_t user_id) {
    owner_.check();
    auto ut = user_tokens_.find(user_id);
    if (ut == user_tokens_.end()) return {};
    auto it = sessions_.find(ut->second);
    return it == sessions_.end() ? std::string{} : it->second.username;
}

}  // namespace orvane::server
