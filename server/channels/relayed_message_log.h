// Remembers messages that are relayed but never stored (encrypted channel
// messages, direct messages) so that a report can still name them.
//
// Bounds, kept by every remember: at most MAX_ENTRIES ids queued, and the
// front (earliest remembered) entry no more than MAX_AGE_MS older than the
// entry just remembered. Age counts back from the newest entry, not from the
// clock: nothing expires while nothing new is remembered. Eviction goes in
// the order of remembering and stops at the first front entry within both
// bounds, even when entries behind it are older.
//
// Main thread only, no lock. Memory only: a restart forgets everything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvane::server {

class RelayedMessageLog {
public:
    static constexpr size_t MAX_ENTRIES = 20000;
    static constexpr int64_t MAX_AGE_MS = 604800000;  // 7 days

    struct Entry {
        uint64_t channel_id = 0;  // channel, or direct conversation
        uint32_t sender_id = 0;
        std::string sender_name;  // at sending time
        int64_t timestamp = 0;    // ms, time of the relay
        std::string payload_hash;  // lower-case hex SHA-256 of the ciphertext; empty for direct messages
        uint32_t recipient_id = 0;  // direct messages; 0 for channel messages
    };

    // SHA-256 of the bytes as 64 lower-case hex digits.
    static std::string hash(const std::vector<uint8_t>& bytes);

    // Replaces any entry under `id`, queues `id` again and evicts from the front.
    void remember(uint64_t id, Entry entry);
    // The entry remembered under `id`, or null (never relayed, or evicted).
    // Valid until the next remember.
    const Entry* lookup(uint64_t id) const;

    size_t size() const { return entries_.size(); }

private:
    std::unordered_map<uint64_t, Entry> entries_;
    std::deque<uint64_t> order_;  // ids in the order remembered; may repeat
};

}  // namespace orvane::server
