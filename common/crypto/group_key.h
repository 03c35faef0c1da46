// Wraps a direct-message group key for one recipient: AES-256-GCM under a key
// derived (HKDF, GROUP_KEY_LABEL) from the X25519 secret of the sender's
// private key and the recipient's public key. Either side can open it with its
// own private key and the other side's public key. Empty on any failure.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace orvane::crypto {

std::vector<uint8_t> encrypt_group_key_for_recipient(std::span<const uint8_t> group_key,
                                                     std::span<const uint8_t> own_private_key,
                                                     std::span<const uint8_t> recipient_public_key);

std::vector<uint8_t> decrypt_group_key(std::span<const uint8_t> blob, std::span<const uint8_t> own_private_key,
                                       std::span<const uint8_t> peer_public_key);

}  // namespace orvane::crypto
