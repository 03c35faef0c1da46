// Key fingerprints shown to people: the first 16 bytes of the SHA-256 of the
// key bytes as upper-case hex in eight groups of four joined by "-"
// (39 characters, "-" at positions 4, 9, ..., 34).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvane::crypto {

inline constexpr size_t KEY_FINGERPRINT_LENGTH = 39;

// Of the DER-encoded public key of the TLS certificate.
std::string tls_key_fingerprint(std::span<const uint8_t> key);
// Of a signing public key.
std::string signing_key_fingerprint(std::span<const uint8_t> key);
// The shape above, hex digits of either case.
bool is_tls_key_fingerprint(std::string_view text);

}  // namespace orvane::crypto
