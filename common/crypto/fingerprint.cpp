/*
 * Formats and checks fingerprint text. Both public formatters share one routine, so TLS and
 * signing keys print the same way.
 */
#include "common/crypto/fingerprint.h"

#include "common/crypto/hash.h"

namespace orvane::crypto {

namespace {
std::string key_fingerprint(std::span<const uint8_t> key) {
    const std::string hex = sha256_hex({reinterpret_cast<const char*>(key.data()), key.size()});
    std::string out;
    out.reserve(KEY_FINGERPRINT_LENGTH);
    // The first 32 hex characters are the first 16 hash bytes. A '-' before characters 4, 8, ...,
    // 28 adds 7, for 39 in all.
    for (size_t i = 0; i < 32; ++i) {
        if (i > 0 && i % 4 == 0) out.push_back('-');
        const char c = hex[i];
        out.push_back(c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    return out;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
}  // namespace

std::string tls_key_fingerprint(std::span<const uint8_t> key) { return key_fingerprint(key); }

std::string signing_key_fingerprint(std::span<const uint8_t> key) { return key_fingerprint(key); }

bool is_tls_key_fingerprint(std::string_view text) {
    if (text.size() != KEY_FINGERPRINT_LENGTH) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        // Only the shape is checked: positions 4, 9, ..., 34 are '-' and the rest are hex digits.
        if (i % 5 == 4 ? text[i] != '-' : !is_hex_digit(text[i])) return false;
    }
    return true;
}

}  // namespace orvane::crypto
