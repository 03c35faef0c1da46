/*
 * Keeps TURN credentials in three views held in step: entries_ by name, by_expiry_ ordered by
 * expiry time, and by_member_ listing each member's names oldest first. add and live first drop
 * expired entries by walking by_expiry_ from its start, while find only hides expired ones. Every
 * removal goes through erase, the one place that updates all three views. Names pushed out by the
 * per-member cap collect in replaced_ until take_replaced hands them over.
 */
#include "server/voice/turn_credentials.h"

#include <algorithm>
#include <utility>

namespace orvane::server {

bool TurnCredentials::add(const std::string& username, const std::string& password, int allocation_quota,
                          int64_t lifetime_ms, int64_t now_ms, uint32_t member) {
    MutexLock lock(mutex_);
    drop_expired(now_ms);
    // Only an unexpired name is refused here, since drop_expired ran above and freed any expired
    // holder of the same name.
    if (entries_.contains(username)) return false;
    // The replaced entry makes room, so a member is never refused for a full
    // store while he holds his share.
    if (member != 0) {
        auto held = by_member_.find(member);
        if (held != by_member_.end() && held->second.size() >= MAX_PER_MEMBER) {
            // Capped for a store nobody drains; the engine takes them every sweep.
            if (replaced_.size() < MAX_LIVE) replaced_.push_back(held->second.front());
            erase(held->second.front());
        }
    }
    if (entries_.size() >= MAX_LIVE) return false;
    const int64_t expires = now_ms + lifetime_ms;
    entries_.emplace(username, Entry{password, allocation_quota, expires, member});
    by_expiry_.emplace(expires, username);
    if (member != 0) by_member_[member].push_back(username);
    return true;
}

std::optional<TurnCredentials::Entry> TurnCredentials::find(const std::string& username, int64_t now_ms) {
    MutexLock lock(mutex_);
    auto it = entries_.find(username);
    // Expired entries are not erased here; they stay stored until add or live runs drop_expired.
    if (it == entries_.end() || it->second.expires_ms <= now_ms) return std::nullopt;
    return it->second;
}

size_t TurnCredentials::live(int64_t now_ms) {
    MutexLock lock(mutex_);
    drop_expired(now_ms);
    return entries_.size();
}

std::vector<std::string> TurnCredentials::take_replaced() {
    MutexLock lock(mutex_);
    // Leaves replaced_ empty, so each replaced name is handed out once.
    return std::exchange(replaced_, {});
}

void TurnCredentials::drop_expired(int64_t now_ms) {
    while (!by_expiry_.empty() && by_expiry_.begin()->first <= now_ms) erase(by_expiry_.begin()->second);
}

void TurnCredentials::erase(std::string username) {
    auto it = entries_.find(username);
    if (it == entries_.end()) return;
    // Several entries can share one expiry time, so the range is searched for this name instead of
    // erasing every match.
    auto [first, last] = by_expiry_.equal_range(it->second.expires_ms);
    for (auto e = first; e != last; ++e)
        if (e->second == username) {
            by_expiry_.erase(e);
            break;
        }
    if (auto held = by_member_.find(it->second.member); held != by_member_.end()) {
        std::erase(held->second, username);
        // A member with no names left loses his key, so by_member_ holds only members with
        // entries; member 0 never becomes a key, because add skips it.
        if (held->second.empty()) by_member_.erase(held);
    }
    entries_.erase(it);
}

}  // namespace orvane::server
