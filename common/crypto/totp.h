// Time-based one-time codes (RFC 6238 over RFC 4226 truncation, HMAC-SHA1).
// The server uses period TOTP_PERIOD, TOTP_DIGITS digits and a window of one
// step either side of the current one. A code is a number, not text, so leading
// zeros are not an issue. Stateless and thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::crypto {

inline constexpr int32_t TOTP_PERIOD = 30;  // seconds
inline constexpr int32_t TOTP_DIGITS = 6;
inline constexpr size_t TOTP_SECRET_BYTES = 20;

// 20 random bytes.
std::vector<uint8_t> generate_totp_secret();

// The code of the step holding `time_s` (time / period, toward zero); 0 for
// digits <= 0, -1 (never a code) for a period <= 0 or a failing HMAC.
int64_t compute_totp(std::span<const uint8_t> key, int64_t time_s, int32_t period, int32_t digits);

// The step among (current - 1, current, current + 1) whose code equals `code`,
// the latest when several do, or -1. All three are always computed and compared
// in constant time, so timing tells nothing about which matched. The matched
// step is what a replay guard stores.
int64_t match_totp_step(std::span<const uint8_t> key, uint32_t code, int64_t time_s, int32_t period, int32_t digits);

bool verify_totp(std::span<const uint8_t> key, uint32_t code, int64_t time_s, int32_t period, int32_t digits);

// The otpauth URI for authenticator apps. Issuer "Mivra" when empty; issuer and
// account are percent-encoded (unreserved characters kept, other bytes %XX).
std::string totp_uri(std::string_view base32_secret, std::string_view account, std::string_view issuer);

}  // namespace orvane::crypto
