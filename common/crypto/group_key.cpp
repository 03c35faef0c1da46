/*
 * Wraps and unwraps a group key. wrapping_key turns an X25519 agreement into an AES key, and the
 * two public functions seal or open with it under empty associated data, then pass the derived key
 * to secure_wipe.
 */
#include "common/crypto/group_key.h"

#include "common/crypto/aes_gcm.h"
#include "common/crypto/kdf.h"
#include "common/crypto/key_pair.h"
#include "common/crypto/wipe.h"

namespace orvane::crypto {

namespace {
std::vector<uint8_t> wrapping_key(std::span<const uint8_t> own_private_key, std::span<const uint8_t> peer_public_key) {
    // X25519 gives the same secret for own private key with peer public key as for peer private
    // key with own public key, which is why either side can open the blob.
    std::vector<uint8_t> shared = x25519_shared_secret(own_private_key, peer_public_key);
    if (shared.empty()) return {};
    std::vector<uint8_t> key = derive_aes_key(shared, GROUP_KEY_LABEL);
    // Only the derived key is returned; the raw shared secret goes to secure_wipe first.
    secure_wipe(shared);
    return key;
}
}  // namespace

std::vector<uint8_t> encrypt_group_key_for_recipient(std::span<const uint8_t> group_key,
                                                     std::span<const uint8_t> own_private_key,
                                                     std::span<const uint8_t> recipient_public_key) {
    std::vector<uint8_t> key = wrapping_key(own_private_key, recipient_public_key);
    if (key.empty()) return {};
    std::vector<uint8_t> blob = aes256gcm_encrypt(key, group_key, "");
    secure_wipe(key);
    return blob;
}

std::vector<uint8_t> decrypt_group_key(std::span<const uint8_t> blob, std::span<const uint8_t> own_private_key,
                                       std::span<const uint8_t> peer_public_key) {
    std::vector<uint8_t> key = wrapping_key(own_private_key, peer_public_key);
    if (key.empty()) return {};
    std::vector<uint8_t> group_key = aes256gcm_decrypt(key, blob, "");
    secure_wipe(key);
    return group_key;
}

}  // namespace orvane::crypto
