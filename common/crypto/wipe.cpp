/*
 * Zeroes buffers through OPENSSL_cleanse; the string and vector overloads pass their own data and
 * size, and null or empty input does nothing.
 */
#include "common/crypto/wipe.h"

#include <openssl/crypto.h>

namespace orvane::crypto {

void secure_wipe(void* data, size_t length) {
    if (data != nullptr && length > 0) OPENSSL_cleanse(data, length);
}

void secure_wipe(std::string& s) { secure_wipe(s.data(), s.size()); }

void secure_wipe(std::vector<uint8_t>& v) { secure_wipe(v.data(), v.size()); }

}  // namespace orvane::crypto
