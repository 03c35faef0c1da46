// Remembers messages that are relayed but never stored (encrypted channel
// messages, direct messages) so that a report can still name them: at most
// MAX_ENTRIES entries, none older than MAX_AGE_MS.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace orvane::server {

class RelayedMessageLog {
public:
    static constexpr size_t MAX_ENTRIES = 20000;
    static constexpr int64_t MAX_AGE_MS = 7LL * 24 * 3600 * 1000;

    struct Entry {
        uint64_t message_id = 0;
        uint32_t channel_id = 0;
        uint32_t author_id = 0;
        int64_t timestamp = 0;                    // ms
        std::array<uint8_t, 32> ciphertext_sha256{};
    };

    size_t size() const { return entries_.size(); }

private:
    std::deque<Entry> entries_;  // oldest first
};

}  // namespace orvane::server
