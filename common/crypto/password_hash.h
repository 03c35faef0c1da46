// Salted PBKDF2-HMAC-SHA256 password-hash strings, the value of
// users.password_hash:
//   "pbkdf2:<iterations>:<salt hex>:<key hex>"   written by hash_password
//   "<salt text>:<sha256 hex of salt text + secret>"   older accounts, still read
// The secret hashed is whatever text the caller passes; for accounts it is the
// login credential a client derives (derive_login_credential), never the raw
// password. Stateless and thread-safe; one hash or verification costs
// PASSWORD_HASH_ITERATIONS rounds, so servers run it on a work pool.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::crypto {

inline constexpr int32_t PASSWORD_HASH_ITERATIONS = 100000;
inline constexpr size_t PASSWORD_SALT_BYTES = 16;
inline constexpr size_t PASSWORD_KEY_BYTES = 32;
// Highest iteration count verify_password accepts from a stored string. A
// stored string names its own cost, so a corrupted or planted row could
// otherwise pin a work-pool thread for hours. 5,000,000 is 50 times the
// current cost and over 8 times today's common recommendation for
// PBKDF2-HMAC-SHA256 (600,000), leaving room to raise the cost later, while
// the worst case stays in the order of a second.
inline constexpr int64_t MAX_STORED_PASSWORD_ITERATIONS = 5000000;

// A new "pbkdf2:100000:<32 hex>:<64 hex>" string (111 characters); "" only if
// the PBKDF2 primitive itself fails, which never verifies.
std::string hash_password(std::string_view secret);

// Whether the secret matches the stored string in either form. False for
// anything malformed; never fails otherwise. Changes nothing: whether to
// rewrite an older form is the caller's decision.
bool verify_password(std::string_view secret, std::string_view stored);

// PBKDF2-HMAC-SHA256 output of `length` bytes; empty when length or iterations
// are not positive or the primitive fails.
std::vector<uint8_t> pbkdf2_sha256(std::string_view password, std::span<const uint8_t> salt, int32_t iterations,
                                   int32_t length);

// How a client turns a password into the login credential it sends: 64 hex
// digits of PBKDF2-HMAC-SHA256 (100000 rounds) under the salt text
// LOGIN_CREDENTIAL_LABEL + first_context + "|" + second_context.
inline constexpr std::string_view LOGIN_CREDENTIAL_LABEL = "orvane-login|";
std::string derive_login_credential(std::string_view password, std::string_view first_context,
                                    std::string_view second_context);

}  // namespace orvane::crypto
