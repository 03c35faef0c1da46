/*
 * Tests the AES-256-GCM helpers and HKDF. Published vectors must open, two seals of the same input
 * must differ yet both open, and any change to the key, to the associated data or to any byte of
 * the blob must fail. The buffer forms must check output capacity, and key derivation must be
 * deterministic per label. Every blob has the layout nonce, then ciphertext, then tag.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/crypto/aes_gcm.h"
#include "common/crypto/kdf.h"
#include "common/crypto/random.h"
#include "tests/support/wire_bytes.h"

using namespace orvane;
using namespace orvane::crypto;
using orvane::test::bytes_of;
using orvane::test::cat;
using orvane::test::hex;
using orvane::test::text_of;

namespace {
// The fixed 32-byte key shared by the tests below.
const std::vector<uint8_t> KEY = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
}  // namespace

// The AES-256 cases of the original GCM test vectors (McGrew and Viega,
// as used in NIST's validation): nonce || ciphertext || tag must open to the
// plaintext under the associated data, and fail with the tag flipped.
TEST(AesGcm, OpensPublishedAes256Vectors) {
    const std::string k15 = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
    const std::string p15 =
        "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
        "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
    const std::string c15 =
        "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
        "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad";
    // Every field is hex, and an empty string stands for an empty input.
    struct Case {
        std::string key, nonce, plaintext, aad, ciphertext, tag;
    };
    const Case cases[] = {
        {std::string(64, '0'), std::string(24, '0'), "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
        {std::string(64, '0'), std::string(24, '0'), std::string(32, '0'), "", "cea7403d4d606b6e074ec5d3baf39d18",
         "d0d1c8a799996bf0265b98b5d48ab919"},
        {k15, "cafebabefacedbaddecaf888", p15, "", c15, "b094dac5d93471bdec1a502270e3cc6c"},
        {k15, "cafebabefacedbaddecaf888", p15.substr(0, 120), "feedfacedeadbeeffeedfacedeadbeefabaddad2",
         c15.substr(0, 120), "76fc6ece0f4e1768cddf8853bb2d551b"},
    };
    for (const Case& c : cases) {
        // The associated data is passed as a string, so the decoded bytes are carried in one.
        const std::string aad = text_of(hex(c.aad));
        std::vector<uint8_t> blob = cat({hex(c.nonce), hex(c.ciphertext), hex(c.tag)});
        EXPECT_EQ(aes256gcm_decrypt(hex(c.key), blob, aad), hex(c.plaintext)) << c.tag;

        // out is sized to the whole blob, which is more room than the plaintext needs.
        std::vector<uint8_t> out(blob.size());
        EXPECT_EQ(aes256gcm_decrypt_to(hex(c.key).data(), blob.data(), blob.size(),
                                       reinterpret_cast<const uint8_t*>(aad.data()), aad.size(), out.data(), out.size()),
                  static_cast<int32_t>(c.plaintext.size() / 2));
        // Flipping one bit of the last byte, which belongs to the tag, must make the same call
        // return -1.
        blob.back() ^= 1;
        EXPECT_EQ(aes256gcm_decrypt_to(hex(c.key).data(), blob.data(), blob.size(),
                                       reinterpret_cast<const uint8_t*>(aad.data()), aad.size(), out.data(), out.size()),
                  -1);
    }
}

TEST(AesGcm, SealsWithFreshNonceAndOpens) {
    // Plaintexts of 0, 9 and 1000 bytes.
    for (const std::string& plain : {std::string(), std::string("voice key"), std::string(1000, 'x')}) {
        const std::vector<uint8_t> a = aes256gcm_encrypt(KEY, bytes_of(plain), "aad|1|2");
        const std::vector<uint8_t> b = aes256gcm_encrypt(KEY, bytes_of(plain), "aad|1|2");
        // The blob grows by the same fixed overhead whatever the plaintext length, including for
        // an empty plaintext.
        ASSERT_EQ(a.size(), plain.size() + AES_GCM_OVERHEAD);
        // The two blobs differ because each seal draws its own nonce.
        EXPECT_NE(a, b);
        EXPECT_EQ(text_of(aes256gcm_decrypt(KEY, a, "aad|1|2")), plain);
        EXPECT_EQ(text_of(aes256gcm_decrypt(KEY, b, "aad|1|2")), plain);
    }
}

TEST(AesGcm, RejectsWrongAadTamperingAndBadKeys) {
    const std::vector<uint8_t> blob = aes256gcm_encrypt(KEY, bytes_of("secret"), "ctx");
    // 6 bytes of plaintext plus 34 - 6 = 28 bytes of overhead, which is the 12-byte nonce and the
    // 16-byte tag.
    ASSERT_EQ(blob.size(), 34u);
    EXPECT_TRUE(aes256gcm_decrypt(KEY, blob, "ctx2").empty());
    EXPECT_TRUE(aes256gcm_decrypt(KEY, blob, "").empty());
    for (size_t i = 0; i < blob.size(); ++i) {  // nonce, ciphertext and tag are all covered
        std::vector<uint8_t> t = blob;
        t[i] ^= 0x80;
        EXPECT_TRUE(aes256gcm_decrypt(KEY, t, "ctx").empty()) << i;
    }
    std::vector<uint8_t> other = KEY;
    other[0] ^= 1;
    EXPECT_TRUE(aes256gcm_decrypt(other, blob, "ctx").empty());
    const std::vector<uint8_t> short_key(KEY.begin(), KEY.end() - 1);
    EXPECT_TRUE(aes256gcm_decrypt(short_key, blob, "ctx").empty());
    EXPECT_TRUE(aes256gcm_encrypt(short_key, bytes_of("secret"), "ctx").empty());
    // 27 bytes is one short of the overhead, too few to hold a nonce and a tag.
    EXPECT_TRUE(aes256gcm_decrypt(KEY, std::vector<uint8_t>(blob.begin(), blob.begin() + 27), "ctx").empty());
}

TEST(AesGcm, BufferFormsCheckCapacity) {
    const std::string plain = "twelve bytes";
    // Room for the plaintext plus 27 bytes is one byte short of what a seal needs.
    std::vector<uint8_t> out(plain.size() + 27, 0xEE);
    EXPECT_EQ(aes256gcm_encrypt_to(KEY.data(), reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), nullptr, 0,
                                   out.data(), out.size()),
              0u);
    EXPECT_EQ(out, std::vector<uint8_t>(plain.size() + 27, 0xEE));  // nothing written
    // A null key is refused in the same way.
    EXPECT_EQ(aes256gcm_encrypt_to(nullptr, reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), nullptr, 0,
                                   out.data(), out.size()),
              0u);

    // With exactly plaintext plus overhead, the return is the number of bytes written, which is
    // the full size.
    out.resize(plain.size() + 28);
    ASSERT_EQ(aes256gcm_encrypt_to(KEY.data(), reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), nullptr, 0,
                                   out.data(), out.size()),
              out.size());
    std::vector<uint8_t> opened(plain.size());
    // An output one byte smaller than the 12-byte plaintext makes decrypt_to return -1.
    EXPECT_EQ(aes256gcm_decrypt_to(KEY.data(), out.data(), out.size(), nullptr, 0, opened.data(), opened.size() - 1),
              -1);
    EXPECT_EQ(aes256gcm_decrypt_to(KEY.data(), out.data(), out.size(), nullptr, 0, opened.data(), opened.size()),
              static_cast<int32_t>(plain.size()));
    EXPECT_EQ(text_of(opened), plain);
}

TEST(Hkdf, MatchesRfc5869Sha256Vectors) {
    // The input key material is 22 bytes of one repeated value.
    const std::vector<uint8_t> ikm(22, 0x0b);
    EXPECT_EQ(hkdf_sha256(ikm, hex("000102030405060708090a0b0c"), text_of(hex("f0f1f2f3f4f5f6f7f8f9")), 42),
              hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"));
    // Test case 3: empty salt and info.
    EXPECT_EQ(hkdf_sha256(ikm, {}, "", 42),
              hex("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"));
    // Test case 2: long inputs, 82 bytes out.
    std::vector<uint8_t> ikm2, salt2;
    std::string info2;
    // Three 80-byte inputs, each counting up from its own starting value.
    for (int i = 0; i < 80; ++i) {
        ikm2.push_back(static_cast<uint8_t>(i));
        salt2.push_back(static_cast<uint8_t>(0x60 + i));
        info2.push_back(static_cast<char>(0xb0 + i));
    }
    // 82 bytes is more than one 32-byte HMAC output, so this case needs three chained blocks with
    // the last one cut short.
    EXPECT_EQ(hkdf_sha256(ikm2, salt2, info2, 82),
              hex("b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"
                       "59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71"
                       "cc30c58179ec3e87c14c01d5c1f3434f1d87"));
}

TEST(Hkdf, DeriveAesKeyIsDeterministicPerLabel) {
    const std::vector<uint8_t> ikm = bytes_of("shared secret");
    const std::vector<uint8_t> a = derive_aes_key(ikm, "label-a");
    ASSERT_EQ(a.size(), 32u);
    EXPECT_EQ(derive_aes_key(ikm, "label-a"), a);
    EXPECT_NE(derive_aes_key(ikm, "label-b"), a);
    // An empty input key gives an empty result rather than a key.
    EXPECT_TRUE(derive_aes_key({}, "label-a").empty());

    // The voice key is derive_aes_key of the 16 token bytes under the voice label.
    const SessionToken token = generate_session_token();
    const std::vector<uint8_t> v = derive_voice_key(token);
    EXPECT_EQ(v.size(), 32u);
    EXPECT_EQ(v, derive_aes_key(token.bytes, VOICE_TRANSPORT_LABEL));
    // Two independently generated tokens give different voice keys.
    EXPECT_NE(v, derive_voice_key(generate_session_token()));
}
