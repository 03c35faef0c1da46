// Digests and comparisons: SHA-256 and HMAC-SHA256 as lower-case hex (two
// digits per byte, high nibble first, no separator: 64 characters for a
// digest), and a comparison whose time does not depend on where inputs differ.
// Stateless and thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::crypto {

std::string bytes_to_hex(const uint8_t* data, uint64_t length);
inline std::string bytes_to_hex(std::span<const uint8_t> b) { return bytes_to_hex(b.data(), b.size()); }

// The 32-byte digest.
std::vector<uint8_t> sha256(const uint8_t* data, uint64_t length);
std::string sha256_hex(std::string_view data);

// "" when the primitive fails.
std::string hmac_sha256_hex(std::string_view key, std::string_view message);

// False when the lengths differ (that much is not hidden); true for two empty
// texts; otherwise CRYPTO_memcmp.
bool constant_time_compare(std::string_view a, std::string_view b);

}  // namespace orvane::crypto
