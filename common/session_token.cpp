/*
 * Tests a token for all-zero, compares tokens in constant time through OpenSSL, and derives its
 * hash-map key.
 */
#include "common/session_token.h"

#include <openssl/crypto.h>

namespace orvane {

bool SessionToken::is_zero() const {
    // ORs every byte without an early exit.
    uint8_t acc = 0;
    for (uint8_t b : bytes) acc |= b;
    return acc == 0;
}

bool SessionToken::operator==(const SessionToken& other) const {
    return CRYPTO_memcmp(bytes.data(), other.bytes.data(), SIZE) == 0;
}

uint64_t SessionToken::hash_key() const {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    return v;
}

}  // namespace orvane
