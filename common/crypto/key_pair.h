// Raw X25519 (key agreement) and Ed25519 (signature) keys: 32-byte public and
// private keys as OpenSSL exports them (for Ed25519 the private key is the
// seed). Failures are empty results or false. Stateless and thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace orvane::crypto {

struct KeyPair {
    std::vector<uint8_t> public_key;   // 32 bytes, empty when generation failed
    std::vector<uint8_t> private_key;  // 32 bytes, empty when generation failed
};

KeyPair generate_x25519_keypair();
// The 32-byte shared secret; empty unless both keys are 32 bytes and usable.
std::vector<uint8_t> x25519_shared_secret(std::span<const uint8_t> own_private_key,
                                          std::span<const uint8_t> peer_public_key);

KeyPair generate_ed25519_keypair();
// The 64-byte signature; empty for a private key that is not 32 bytes or a failure.
std::vector<uint8_t> ed25519_sign(std::span<const uint8_t> private_key, std::span<const uint8_t> message);
bool ed25519_verify(std::span<const uint8_t> public_key, std::span<const uint8_t> message,
                    std::span<const uint8_t> signature);

}  // namespace orvane::crypto
