// AES-256-GCM sealing in one self-contained blob layout:
//   bytes 0-11 nonce (fresh random per sealing) | ciphertext (plaintext length) | 16-byte tag
// so a blob is the plaintext length plus AES_GCM_OVERHEAD bytes. The associated
// data is bound into the tag but not stored; the opener supplies it again.
// Keys are 32 bytes. Stateless and thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace orvane::crypto {

inline constexpr size_t AES_GCM_NONCE_BYTES = 12;
inline constexpr size_t AES_GCM_TAG_BYTES = 16;
inline constexpr size_t AES_GCM_OVERHEAD = AES_GCM_NONCE_BYTES + AES_GCM_TAG_BYTES;

// Seals into `out`; returns the blob length, or 0 (nothing written) for a null
// key, a capacity below plaintext length + 28, inputs over 2^31-1 bytes or a
// failing primitive.
uint64_t aes256gcm_encrypt_to(const uint8_t* key, const uint8_t* plaintext, uint64_t plaintext_length,
                              const uint8_t* aad, uint64_t aad_length, uint8_t* out, uint64_t capacity);

// Opens into `out`; returns the plaintext length, or -1 on any failure
// including a wrong tag (bytes written before the tag check are not to be used).
int32_t aes256gcm_decrypt_to(const uint8_t* key, const uint8_t* blob, uint64_t blob_length, const uint8_t* aad,
                             uint64_t aad_length, uint8_t* out, uint64_t capacity);

// Empty on failure, including a key that is not 32 bytes.
std::vector<uint8_t> aes256gcm_encrypt(std::span<const uint8_t> key, const uint8_t* plaintext, uint64_t length,
                                       std::string_view aad);
std::vector<uint8_t> aes256gcm_encrypt(std::span<const uint8_t> key, std::span<const uint8_t> plaintext,
                                       std::string_view aad);

// Empty on failure. An opened empty plaintext is empty too, so the two cannot be
// told apart; formats that seal empty values need their own marker.
std::vector<uint8_t> aes256gcm_decrypt(std::span<const uint8_t> key, std::span<const uint8_t> blob,
                                       std::string_view aad);

}  // namespace orvane::crypto
