#include "server/voice/turn_credentials.h"

namespace orvane::server {

bool TurnCredentials::add(const std::string& username, const std::string& password, int allocation_quota,
                          int64_t lifetime_ms, int64_t now_ms) {
    std::lock_guard lock(mutex_);
    drop_expired(now_ms);
    if (entries_.size() >= MAX_LIVE || entries_.contains(username)) return false;
    const int64_t expires = now_ms + lifetime_ms;
    entries_.emplace(username, Entry{password, allocation_quota, expires});
    by_expiry_.emplace(expires, username);
    return true;
}

std::optional<TurnCredentials::Entry> TurnCredentials::find(const std::string& username, int64_t now_ms) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(username);
    if (it == entries_.end() || it->second.expires_ms <= now_ms) return std::nullopt;
    return it->second;
}

size_t TurnCredentials::live(int64_t now_ms) {
    std::lock_guard lock(mutex_);
    drop_expired(now_ms);
    return entries_.size();
}

void TurnCredentials::drop_expired(int64_t now_ms) {
    while (!by_expiry_.empty() && by_expiry_.begin()->first <= now_ms) {
        entries_.erase(by_expiry_.begin()->second);
        by_expiry_.erase(by_expiry_.begin());
    }
}

}  // namespace orvane::server
