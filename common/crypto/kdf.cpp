/*
 * Derives keys with OpenSSL's HKDF through the provider parameter interface: hkdf_sha256 fetches
 * the algorithm, builds a parameter list and derives, and derive_aes_key and derive_voice_key
 * narrow it to 32-byte keys under the shared HKDF_SALT. The fetched algorithm and its context are
 * released together on every path.
 */
#include "common/crypto/kdf.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

namespace orvane::crypto {

namespace {
void free_kdf(EVP_KDF* kdf, EVP_KDF_CTX* ctx) {
    // The context is freed before the algorithm it was made from; both free calls accept null,
    // which the early-failure path relies on.
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
}
}  // namespace

std::vector<uint8_t> hkdf_sha256(std::span<const uint8_t> ikm, std::span<const uint8_t> salt, std::string_view info,
                                 size_t length) {
    if (length == 0) return {};
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
    if (ctx == nullptr) {
        free_kdf(kdf, ctx);
        return {};
    }
    // Mutable because OSSL_PARAM_construct_utf8_string takes a char pointer; the length 0 passed
    // below makes OpenSSL measure it up to the terminator.
    char digest[] = "SHA256";
    int mode = EVP_KDF_HKDF_MODE_EXTRACT_AND_EXPAND;
    // The parameter array holds non-const pointers but OpenSSL only reads them.
    OSSL_PARAM params[6];
    // Six slots cover digest, mode, key, optional salt, optional info and the end marker.
    size_t n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[n++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(ikm.data()), ikm.size());
    // An empty salt or info is left out of the list instead of being passed with a zero length.
    if (!salt.empty())
        params[n++] =
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt.data()), salt.size());
    if (!info.empty())
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size());
    params[n] = OSSL_PARAM_construct_end();

    std::vector<uint8_t> out(length);
    // On failure the buffer is cleared, so callers only ever see a full-length key or nothing.
    if (EVP_KDF_derive(ctx, out.data(), out.size(), params) != 1) out.clear();
    free_kdf(kdf, ctx);
    return out;
}

std::vector<uint8_t> derive_aes_key(std::span<const uint8_t> ikm, std::string_view info) {
    // Empty key material is refused here even though HKDF itself would accept it.
    if (ikm.empty()) return {};
    const std::span<const uint8_t> salt(reinterpret_cast<const uint8_t*>(HKDF_SALT.data()), HKDF_SALT.size());
    return hkdf_sha256(ikm, salt, info, 32);
}

std::vector<uint8_t> derive_voice_key(const SessionToken& token) {
    return derive_aes_key(token.bytes, VOICE_TRANSPORT_LABEL);
}

}  // namespace orvane::crypto
