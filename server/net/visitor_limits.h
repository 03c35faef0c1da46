// What a connection that has not logged in may make the server hold. A
// visitor can send only the login, registration, second-factor and status
// records, so a frame longer than the largest of them is no request at all
// and its bytes are not kept. The bound follows the record layouts: every
// string at its full 65535 bytes, rounded up to whole 4 KiB.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace orvane::server {

inline constexpr size_t MAX_STRING_ON_WIRE = 2 + 65535;  // u16 length and the bytes
inline constexpr size_t TOKEN_ON_WIRE = 16;

// AuthLoginRequest: user name, credential, legacy password, device token.
inline constexpr size_t LOGIN_REQUEST_MAX = 4 * MAX_STRING_ON_WIRE;
// AuthRegisterRequest: user name, credential, server password.
inline constexpr size_t REGISTER_REQUEST_MAX = 3 * MAX_STRING_ON_WIRE;
// Auth2faVerify: pending token, code (u32), recovery code, remember flag.
inline constexpr size_t SECOND_FACTOR_MAX = TOKEN_ON_WIRE + 4 + MAX_STRING_ON_WIRE + 1;

inline constexpr size_t round_up_4k(size_t n) { return (n + 4095) / 4096 * 4096; }

// Largest frame payload accepted before login (the status probe is empty).
inline constexpr uint32_t VISITOR_MAX_PAYLOAD =
    static_cast<uint32_t>(round_up_4k(std::max({LOGIN_REQUEST_MAX, REGISTER_REQUEST_MAX, SECOND_FACTOR_MAX})));
// Unsent output held for a visitor: the greeting and short refusals need far
// less, and a visitor that does not read is not worth more.
inline constexpr size_t VISITOR_MAX_UNSENT = VISITOR_MAX_PAYLOAD;

}  // namespace orvane::server
