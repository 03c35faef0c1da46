/*
 * Builds each nonce as 16 lowercase hex digits of the creation time followed by the first 16 hex
 * characters of an HMAC-SHA256 of those digits, under a random key made in the constructor.
 * Checking recomputes that MAC and then the age, and nonces from before a restart fail because the
 * key lives only in memory.
 */
#include "server/voice/turn_nonce.h"

#include <charconv>
#include <cstdio>

#include "common/crypto/hash.h"
#include "common/crypto/random.h"

namespace orvane::server {

namespace {
constexpr size_t TIME_DIGITS = 16;
constexpr size_t MAC_DIGITS = 16;
}  // namespace

TurnNonces::TurnNonces() {
    uint8_t bytes[32];
    crypto::random_bytes(bytes, sizeof bytes);
    key_.assign(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

std::string TurnNonces::mac(std::string_view time_hex) const {
    return crypto::hmac_sha256_hex(key_, time_hex).substr(0, MAC_DIGITS);
}

std::string TurnNonces::make(int64_t now_ms) const {
    char time_hex[TIME_DIGITS + 1];
    // For example, now_ms 255 gives "00000000000000ff"; the MAC then adds 16 characters.
    std::snprintf(time_hex, sizeof time_hex, "%016llx", static_cast<unsigned long long>(now_ms));
    return std::string(time_hex) + mac(time_hex);
}

bool TurnNonces::fresh(std::string_view nonce, int64_t now_ms) const {
    if (nonce.size() != TIME_DIGITS + MAC_DIGITS) return false;
    const std::string_view time_hex = nonce.substr(0, TIME_DIGITS);
    // The MAC is checked before the time is parsed, so only this key's nonces reach the age test.
    if (!crypto::constant_time_compare(mac(time_hex), nonce.substr(TIME_DIGITS))) return false;
    unsigned long long made = 0;
    const auto [end, ec] = std::from_chars(time_hex.data(), time_hex.data() + time_hex.size(), made, 16);
    if (ec != std::errc() || end != time_hex.data() + time_hex.size()) return false;
    const auto t = static_cast<int64_t>(made);
    // A time after now_ms is refused; a nonce 600001 ms old is stale.
    return t <= now_ms && now_ms - t <= LIFETIME_MS;
}

}  // namespace orvane::server
