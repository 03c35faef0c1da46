// HKDF-SHA256 key derivation (RFC 5869) for the end-to-end features. Every
// derivation of this system uses one fixed salt and an info label per purpose;
// clients that derive the same keys must use the same values.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/session_token.h"

namespace orvane::crypto {

inline constexpr std::string_view HKDF_SALT = "orvane/e2e/salt/1";                   // 17 bytes
inline constexpr std::string_view VOICE_TRANSPORT_LABEL = "orvane-voice-transport-1";  // 24
inline constexpr std::string_view GROUP_KEY_LABEL = "orvane-group-key-1";              // 18

// Plain HKDF (extract then expand); empty on any failure or when length is 0.
std::vector<uint8_t> hkdf_sha256(std::span<const uint8_t> ikm, std::span<const uint8_t> salt, std::string_view info,
                                 size_t length);

// 32 bytes under HKDF_SALT; empty for empty input key material or a KDF failure.
std::vector<uint8_t> derive_aes_key(std::span<const uint8_t> ikm, std::string_view info);

// The AES key that protects one voice participation, from its voice token.
std::vector<uint8_t> derive_voice_key(const SessionToken& token);

}  // namespace orvane::crypto
