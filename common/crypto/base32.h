// Base32 (RFC 4648 alphabet "A-Z2-7"), the text form in which one-time-code
// secrets are stored and shown. Encoding writes upper case without "="
// padding (n bytes give ceil(8n/5) characters). Decoding is lenient, for
// secrets typed by hand: lower case counts as upper case, every character
// outside the alphabet ("=", blanks, hyphens, 0, 1, 8, 9, ...) is skipped, and
// trailing bits short of a byte are dropped; it never fails.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::crypto {

std::string base32_encode(std::span<const uint8_t> data);
std::vector<uint8_t> base32_decode(std::string_view text);

}  // namespace orvane::crypto
