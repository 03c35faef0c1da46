#include "common/crypto/random.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace orvane::crypto {

namespace {
// Before main: the library registers no exit-time clean-up of its own, so a
// thread still inside OpenSSL while the process exits never meets a library
// already torn down.
const bool openssl_ready = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
}  // namespace

void random_bytes(uint8_t* out, uint64_t length) {
    (void)openssl_ready;
    while (length > 0) {
        const int chunk = length > INT_MAX ? INT_MAX : static_cast<int>(length);
        if (RAND_bytes(out, chunk) != 1) {
            std::fputs("[Crypto] FATAL: RAND_bytes failed\n", stderr);
            std::abort();
        }
        out += chunk;
        length -= static_cast<uint64_t>(chunk);
    }
}

SessionToken generate_session_token() {
    SessionToken t;
    random_bytes(t.bytes.data(), t.bytes.size());
    if (t.is_zero()) t.bytes[0] = 1;
    return t;
}

}  // namespace orvane::crypto
