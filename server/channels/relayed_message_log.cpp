/*
 * Keeps entries in a hash map keyed by id, with a deque of ids in remembering order that drives
 * eviction. remember writes both and trims the front; lookup reads only the map.
 */
#include "server/channels/relayed_message_log.h"

#include <string_view>
#include <utility>

#include "common/crypto/hash.h"

namespace orvane::server {

std::string RelayedMessageLog::hash(const std::vector<uint8_t>& bytes) {
    return crypto::sha256_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void RelayedMessageLog::remember(uint64_t id, Entry entry) {
    const int64_t newest = entry.timestamp;
    entries_[id] = std::move(entry);
    order_.push_back(id);
    while (!order_.empty()) {
        const auto it = entries_.find(order_.front());
        // The loop stops at the first front entry inside both bounds. For example, with newest at
        // 700000000, a front entry at 95000000 is evicted, since 95000000 + 604800000 is
        // 699800000.
        if (it != entries_.end() && order_.size() <= MAX_ENTRIES && it->second.timestamp + MAX_AGE_MS >= newest) break;
        // A front id whose entry an earlier pass erased frees only its queue slot.
        if (it != entries_.end()) entries_.erase(it);
        order_.pop_front();
    }
}

const RelayedMessageLog::Entry* RelayedMessageLog::lookup(uint64_t id) const {
    const auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace orvane::server
