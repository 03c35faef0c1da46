/*
 * Keeps one SHA-256 digest context across calls: the constructor starts it through reset, update
 * feeds bytes, and final reads the digest and then restarts the same context so the object can
 * hash again.
 */
#include "common/crypto/sha256_stream.h"

#include <openssl/evp.h>

namespace orvane::crypto {

Sha256Stream::Sha256Stream() { reset(); }

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(ctx_); }

void Sha256Stream::update(const uint8_t* data, uint64_t length) {
    if (ctx_ == nullptr || data == nullptr || length == 0) return;
    EVP_DigestUpdate(ctx_, data, length);
}

bool Sha256Stream::reset() {
    if (ctx_ == nullptr) ctx_ = EVP_MD_CTX_new();
    if (ctx_ == nullptr) return false;
    return EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) == 1;
}

std::vector<uint8_t> Sha256Stream::final() {
    std::vector<uint8_t> out;
    if (ctx_ != nullptr) {
        out.resize(EVP_MAX_MD_SIZE);
        unsigned int n = 0;
        // The buffer is sized for any digest, then cut to 32 bytes only when SHA-256's length
        // comes back.
        if (EVP_DigestFinal_ex(ctx_, out.data(), &n) == 1 && n == 32)
            out.resize(32);
        else
            out.clear();
    }
    reset();
    return out;
}

}  // namespace orvane::crypto
