/*
 * Seals and opens blobs with OpenSSL's EVP AES-256-GCM. The _to functions do the work on caller
 * buffers. Encryption draws a random nonce, feeds the associated data, encrypts after the nonce
 * slot and appends the tag. Decryption takes the nonce from the blob's front and checks the tag at
 * the final step. The vector wrappers size a buffer exactly, call them, and shrink it to the
 * returned length.
 */
#include "common/crypto/aes_gcm.h"

#include <openssl/evp.h>

#include <climits>

#include "common/crypto/random.h"

namespace orvane::crypto {

namespace {

// The EVP update calls take int lengths, so every length passed to them is held to INT_MAX.
constexpr uint64_t MAX_LEN = INT_MAX;

// Frees the context on every return path, including the early failure returns.
struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

uint64_t aes256gcm_encrypt_to(const uint8_t* key, const uint8_t* plaintext, uint64_t plaintext_length,
                              const uint8_t* aad, uint64_t aad_length, uint8_t* out, uint64_t capacity) {
    if (key == nullptr || out == nullptr) return 0;
    if (plaintext_length > MAX_LEN || aad_length > MAX_LEN) return 0;
    if ((plaintext == nullptr && plaintext_length > 0) || (aad == nullptr && aad_length > 0)) return 0;
    // Lengths are at most INT_MAX here, so the sum cannot overflow. A 100-byte plaintext needs
    // capacity 128 and yields 128.
    if (capacity < plaintext_length + AES_GCM_OVERHEAD) return 0;

    CipherCtx c;
    if (c.ctx == nullptr) return 0;
    uint8_t nonce[AES_GCM_NONCE_BYTES];
    random_bytes(nonce, sizeof nonce);
    int n = 0;
    // The cipher is chosen first, the 12-byte nonce length is set next, and only then are the key
    // and nonce supplied.
    if (EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, AES_GCM_NONCE_BYTES, nullptr) != 1 ||
        EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key, nonce) != 1)
        return 0;
    if (aad_length > 0 && EVP_EncryptUpdate(c.ctx, nullptr, &n, aad, static_cast<int>(aad_length)) != 1) return 0;
    uint8_t* ct = out + AES_GCM_NONCE_BYTES;
    int written = 0;
    if (plaintext_length > 0) {
        if (EVP_EncryptUpdate(c.ctx, ct, &n, plaintext, static_cast<int>(plaintext_length)) != 1) return 0;
        written = n;
    }
    if (EVP_EncryptFinal_ex(c.ctx, ct + written, &n) != 1) return 0;
    written += n;
    // GCM produces exactly one ciphertext byte per plaintext byte, so any other count is treated
    // as failure.
    if (static_cast<uint64_t>(written) != plaintext_length) return 0;
    if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, AES_GCM_TAG_BYTES, ct + written) != 1) return 0;
    for (size_t i = 0; i < AES_GCM_NONCE_BYTES; ++i) out[i] = nonce[i];
    return plaintext_length + AES_GCM_OVERHEAD;
}

int32_t aes256gcm_decrypt_to(const uint8_t* key, const uint8_t* blob, uint64_t blob_length, const uint8_t* aad,
                             uint64_t aad_length, uint8_t* out, uint64_t capacity) {
    if (key == nullptr || blob == nullptr || blob_length < AES_GCM_OVERHEAD) return -1;
    if (aad_length > MAX_LEN || (aad == nullptr && aad_length > 0)) return -1;
    const uint64_t ct_length = blob_length - AES_GCM_OVERHEAD;
    // Clamping capacity to INT_MAX also rejects ciphertexts too long for the int casts below. A
    // 44-byte blob needs capacity 16.
    if ((capacity > MAX_LEN ? MAX_LEN : capacity) < ct_length) return -1;
    if (out == nullptr && ct_length > 0) return -1;

    CipherCtx c;
    if (c.ctx == nullptr) return -1;
    int n = 0;
    if (EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, AES_GCM_NONCE_BYTES, nullptr) != 1 ||
        EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key, blob) != 1)
        return -1;
    if (aad_length > 0 && EVP_DecryptUpdate(c.ctx, nullptr, &n, aad, static_cast<int>(aad_length)) != 1) return -1;
    int written = 0;
    if (ct_length > 0) {
        if (EVP_DecryptUpdate(c.ctx, out, &n, blob + AES_GCM_NONCE_BYTES, static_cast<int>(ct_length)) != 1) return -1;
        written = n;
    }
    uint8_t tag[AES_GCM_TAG_BYTES];
    for (size_t i = 0; i < AES_GCM_TAG_BYTES; ++i) tag[i] = blob[AES_GCM_NONCE_BYTES + ct_length + i];
    if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, AES_GCM_TAG_BYTES, tag) != 1) return -1;
    uint8_t final_block[16];
    // The tag is verified here, so -1 from this step means the key, associated data or blob does
    // not match. With no output buffer (empty ciphertext), a local block takes the call's output.
    if (EVP_DecryptFinal_ex(c.ctx, out ? out + written : final_block, &n) != 1) return -1;
    written += n;
    return written;
}

std::vector<uint8_t> aes256gcm_encrypt(std::span<const uint8_t> key, const uint8_t* plaintext, uint64_t length,
                                       std::string_view aad) {
    if (key.size() != 32 || length > MAX_LEN) return {};
    std::vector<uint8_t> out(length + AES_GCM_OVERHEAD);
    const uint64_t n = aes256gcm_encrypt_to(key.data(), plaintext, length, reinterpret_cast<const uint8_t*>(aad.data()),
                                            aad.size(), out.data(), out.size());
    // A failed seal returns 0, which shrinks the vector to empty.
    out.resize(n);
    return out;
}

std::vector<uint8_t> aes256gcm_encrypt(std::span<const uint8_t> key, std::span<const uint8_t> plaintext,
                                       std::string_view aad) {
    return aes256gcm_encrypt(key, plaintext.data(), plaintext.size(), aad);
}

std::vector<uint8_t> aes256gcm_decrypt(std::span<const uint8_t> key, std::span<const uint8_t> blob,
                                       std::string_view aad) {
    if (key.size() != 32 || blob.size() < AES_GCM_OVERHEAD) return {};
    // Sized exactly to the ciphertext length, which the plaintext always matches.
    std::vector<uint8_t> out(blob.size() - AES_GCM_OVERHEAD);
    const int32_t n = aes256gcm_decrypt_to(key.data(), blob.data(), blob.size(),
                                           reinterpret_cast<const uint8_t*>(aad.data()), aad.size(), out.data(),
                                           out.size());
    if (n < 0) return {};
    out.resize(static_cast<size_t>(n));
    return out;
}

}  // namespace orvane::crypto
