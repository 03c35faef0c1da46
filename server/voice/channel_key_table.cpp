/*
 * Keeps one voice key per channel, tagged with an epoch. ensure makes a random key at epoch 1 only
 * on first use and otherwise returns the stored key unchanged. rotate either drops a channel's key
 * when it has no members, so a later ensure starts again at epoch 1, or draws fresh bytes and
 * raises the epoch. Both return copies and call owner_.check() first.
 */
#include "server/voice/channel_key_table.h"

#include "common/crypto/random.h"

namespace orvane::server::voice {

ChannelVoiceKey ChannelKeyTable::ensure(uint32_t channel_id) {
    owner_.check();
    auto [it, made] = keys_.try_emplace(channel_id);
    if (made) {
        it->second.epoch = 1;
        crypto::random_bytes(it->second.key.data(), it->second.key.size());
    }
    return it->second;
}

std::optional<ChannelVoiceKey> ChannelKeyTable::rotate(uint32_t channel_id, bool has_members) {
    owner_.check();
    if (!has_members) {
        keys_.erase(channel_id);
        return std::nullopt;
    }
    ChannelVoiceKey& key = keys_[channel_id];  // absent: epoch 0, so it starts at 1
    key.epoch += 1;
    crypto::random_bytes(key.key.data(), key.key.size());
    return key;
}

}  // namespace orvane::server::voice
