/*
 * Wraps OpenSSL's X25519 and Ed25519 keys as raw 32-byte buffers. Small RAII holders free each
 * OpenSSL key or context on every return path, so each function can bail out with an empty result
 * or false at the first failed call. generate serves both key types; the shared secret imports one
 * private and one public key and runs a derive, while signing and verifying use the one-shot
 * digest-sign calls with no separate digest, as Ed25519 requires.
 */
#include "common/crypto/key_pair.h"

#include <openssl/evp.h>

#include "common/crypto/wipe.h"

namespace orvane::crypto {

namespace {

struct PKey {
    EVP_PKEY* key = nullptr;
    ~PKey() { EVP_PKEY_free(key); }
};
struct PKeyCtx {
    EVP_PKEY_CTX* ctx = nullptr;
    ~PKeyCtx() { EVP_PKEY_CTX_free(ctx); }
};
struct MdCtx {
    // Allocated at construction and possibly null; each user checks ctx before use.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~MdCtx() { EVP_MD_CTX_free(ctx); }
};

// An empty message must still be signed and verified, and OpenSSL wants a
// non-null pointer for it.
const uint8_t* data_of(std::span<const uint8_t> s) {
    static const uint8_t EMPTY[1] = {0};
    return s.empty() ? EMPTY : s.data();
}

KeyPair generate(int type) {
    PKeyCtx c{EVP_PKEY_CTX_new_id(type, nullptr)};
    PKey k;
    // The type argument decides whether an X25519 or an Ed25519 key is made; any failure returns a
    // pair with both vectors empty.
    if (c.ctx == nullptr || EVP_PKEY_keygen_init(c.ctx) != 1 || EVP_PKEY_keygen(c.ctx, &k.key) != 1) return {};
    KeyPair pair{std::vector<uint8_t>(32), std::vector<uint8_t>(32)};
    size_t pub_len = 32;
    size_t priv_len = 32;
    // The raw export writes at most the given 32 bytes and reports the true length, which must
    // also be 32.
    if (EVP_PKEY_get_raw_public_key(k.key, pair.public_key.data(), &pub_len) != 1 ||
        EVP_PKEY_get_raw_private_key(k.key, pair.private_key.data(), &priv_len) != 1 || pub_len != 32 ||
        priv_len != 32) {
        // The half-filled private key is zeroed before the vector is dropped.
        secure_wipe(pair.private_key);
        return {};
    }
    return pair;
}

}  // namespace

KeyPair generate_x25519_keypair() { return generate(EVP_PKEY_X25519); }

KeyPair generate_ed25519_keypair() { return generate(EVP_PKEY_ED25519); }

std::vector<uint8_t> x25519_shared_secret(std::span<const uint8_t> own_private_key,
                                          std::span<const uint8_t> peer_public_key) {
    // Sizes are checked first because the raw imports are told to read exactly 32 bytes.
    if (own_private_key.size() != 32 || peer_public_key.size() != 32) return {};
    PKey own{EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, own_private_key.data(), 32)};
    PKey peer{EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public_key.data(), 32)};
    if (own.key == nullptr || peer.key == nullptr) return {};
    PKeyCtx c{EVP_PKEY_CTX_new(own.key, nullptr)};
    size_t len = 0;
    if (c.ctx == nullptr || EVP_PKEY_derive_init(c.ctx) != 1 || EVP_PKEY_derive_set_peer(c.ctx, peer.key) != 1 ||
        EVP_PKEY_derive(c.ctx, nullptr, &len) != 1)
        return {};
    std::vector<uint8_t> secret(len);
    // Fails for a low-order peer key (all-zero result), which must not be used.
    if (EVP_PKEY_derive(c.ctx, secret.data(), &len) != 1) return {};
    // Trimmed in case the second derive reports fewer bytes than the size query did.
    secret.resize(len);
    return secret;
}

std::vector<uint8_t> ed25519_sign(std::span<const uint8_t> private_key, std::span<const uint8_t> message) {
    if (private_key.size() != 32) return {};
    PKey k{EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, private_key.data(), 32)};
    MdCtx md;
    if (k.key == nullptr || md.ctx == nullptr) return {};
    // Null digest and engine: Ed25519 signs the whole message in one pass, so only the one-shot
    // EVP_DigestSign below is used.
    if (EVP_DigestSignInit(md.ctx, nullptr, nullptr, nullptr, k.key) != 1) return {};
    std::vector<uint8_t> sig(64);
    size_t len = sig.size();
    // len enters as the buffer size and returns the written size, which must be 64.
    if (EVP_DigestSign(md.ctx, sig.data(), &len, data_of(message), message.size()) != 1 || len != 64) return {};
    return sig;
}

bool ed25519_verify(std::span<const uint8_t> public_key, std::span<const uint8_t> message,
                    std::span<const uint8_t> signature) {
    // Wrong sizes are rejected before any OpenSSL object is created.
    if (public_key.size() != 32 || signature.size() != 64) return false;
    PKey k{EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), 32)};
    MdCtx md;
    if (k.key == nullptr || md.ctx == nullptr) return false;
    if (EVP_DigestVerifyInit(md.ctx, nullptr, nullptr, nullptr, k.key) != 1) return false;
    // Only a return of exactly 1 counts; 0 and negative error codes both mean not verified.
    return EVP_DigestVerify(md.ctx, signature.data(), signature.size(), data_of(message), message.size()) == 1;
}

}  // namespace orvane::crypto
