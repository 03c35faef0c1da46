// The TURN credentials the relay accepts: user name -> password, allocation
// quota and the member they were issued to, each until it expires. Written
// by the main thread (P2pRelay::issue_credentials), read by the STUN/TURN
// engine's thread; every call takes the store's own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/mutex.h"

namespace orvane::server {

class TurnCredentials {
public:
    // Live entries held at most: a full store refuses, so no burst of
    // requests can grow it without bound.
    static constexpr size_t MAX_LIVE = 10000;
    // Live entries of one member: a new one replaces his oldest, and the
    // engine ends the allocations made under it (see take_replaced).
    static constexpr size_t MAX_PER_MEMBER = 2;

    struct Entry {
        std::string password;
        int allocation_quota = 0;
        int64_t expires_ms = 0;  // steady ms
        uint32_t member = 0;     // 0: issued to nobody in particular (no member bounds)
    };

    TurnCredentials() = default;
    TurnCredentials(const TurnCredentials&) = delete;
    TurnCredentials& operator=(const TurnCredentials&) = delete;

    // False when MAX_LIVE unexpired entries are held or the name is taken.
    // For a member already holding MAX_PER_MEMBER, his oldest goes first.
    bool add(const std::string& username, const std::string& password, int allocation_quota, int64_t lifetime_ms,
             int64_t now_ms, uint32_t member = 0) EXCLUDES(mutex_);
    // The unexpired entry of `username`.
    std::optional<Entry> find(const std::string& username, int64_t now_ms) EXCLUDES(mutex_);
    size_t live(int64_t now_ms) EXCLUDES(mutex_);
    // The names replaced by `add` since the last call, for the engine to
    // close their allocations: they can no longer be refreshed or released.
    std::vector<std::string> take_replaced() EXCLUDES(mutex_);

private:
    void drop_expired(int64_t now_ms) REQUIRES(mutex_);
    void erase(std::string username) REQUIRES(mutex_);  // a copy: callers pass names the erase frees

    Mutex mutex_;
    std::unordered_map<std::string, Entry> entries_ GUARDED_BY(mutex_);
    std::multimap<int64_t, std::string> by_expiry_ GUARDED_BY(mutex_);  // the same entries, soonest first
    std::unordered_map<uint32_t, std::deque<std::string>> by_member_ GUARDED_BY(mutex_);  // oldest first
    std::vector<std::string> replaced_ GUARDED_BY(mutex_);  // at most MAX_LIVE
};

}  // namespace orvane::server
