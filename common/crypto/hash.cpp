/*
 * Hashing helpers built on OpenSSL's one-shot calls: sha256 and the HMAC produce raw bytes,
 * bytes_to_hex turns them into lower-case text, and each temporary digest buffer is wiped once its
 * hex copy exists. Empty inputs are routed to a static one-byte buffer so the library is handed a
 * non-null pointer.
 */
#include "common/crypto/hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <climits>

#include "common/crypto/wipe.h"

namespace orvane::crypto {

namespace {
// OpenSSL treats a null pointer as "no key" in places; an empty input must still
// be an empty key, so empty inputs point here.
const uint8_t EMPTY[1] = {0};

const uint8_t* bytes_of(std::string_view s) {
    return s.empty() ? EMPTY : reinterpret_cast<const uint8_t*>(s.data());
}
}  // namespace

std::string bytes_to_hex(const uint8_t* data, uint64_t length) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out(length * 2, '\0');
    for (uint64_t i = 0; i < length; ++i) {
        // High nibble first: the byte 0xA7 gives 'a' then '7'.
        out[2 * i] = DIGITS[data[i] >> 4];
        out[2 * i + 1] = DIGITS[data[i] & 0x0F];
    }
    return out;
}

std::vector<uint8_t> sha256(const uint8_t* data, uint64_t length) {
    std::vector<uint8_t> out(32);
    unsigned int n = 0;
    // A failed digest or an unexpected length yields an empty vector, which sha256_hex then
    // renders as an empty string.
    if (EVP_Digest(length ? data : EMPTY, length, out.data(), &n, EVP_sha256(), nullptr) != 1 || n != 32) return {};
    return out;
}

std::string sha256_hex(std::string_view data) {
    std::vector<uint8_t> d = sha256(bytes_of(data), data.size());
    std::string hex = bytes_to_hex(d);
    secure_wipe(d);
    return hex;
}

std::string hmac_sha256_hex(std::string_view key, std::string_view message) {
    uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // HMAC takes the key length as an int, so a longer key is refused rather than truncated.
    if (key.size() > INT_MAX) return "";
    if (HMAC(EVP_sha256(), bytes_of(key), static_cast<int>(key.size()), bytes_of(message), message.size(), mac, &n) ==
            nullptr ||
        n != 32)
        return "";
    std::string hex = bytes_to_hex(mac, n);
    secure_wipe(mac, sizeof mac);
    return hex;
}

bool constant_time_compare(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Two empty views may carry null data pointers, so they are answered before CRYPTO_memcmp is
    // reached.
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace orvane::crypto
