// Channel voice keys: one random 32-byte key with an epoch per voice channel
// that has members. The one owner of that table; voice_keys.h hands the keys
// to the members. Main thread only; checked in checking builds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "common/owner_thread.h"

namespace orvane::server::voice {

struct ChannelVoiceKey {
    uint32_t epoch = 0;  // 1 for a new key, one more at each rotation
    std::array<uint8_t, 32> key{};
};

class ChannelKeyTable {
public:
    // The channel's key, made (epoch 1) when it has none.
    ChannelVoiceKey ensure(uint32_t channel_id);
    // A fresh key one epoch on (epoch 1 for a channel without one); with no
    // members left the entry goes instead and nothing is returned.
    std::optional<ChannelVoiceKey> rotate(uint32_t channel_id, bool has_members);

private:
    OwnerThread owner_{"channel voice keys"};
    std::unordered_map<uint32_t, ChannelVoiceKey> keys_;
};

}  // namespace orvane::server::voice
