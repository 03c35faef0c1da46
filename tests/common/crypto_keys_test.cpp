/*
 * Pins the key primitives against published test vectors and their own round trips: X25519
 * agreement, Ed25519 signing, wrapping a group key for one recipient, key fingerprints and the
 * associated-data strings. Bad sizes or keys are expected to give an empty vector or false rather
 * than throw, so callers test for emptiness. The fingerprint and associated-data cases fix exact
 * text and byte layouts that every client must produce alike.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/crypto/aad.h"
#include "common/crypto/fingerprint.h"
#include "common/crypto/group_key.h"
#include "common/crypto/key_pair.h"
#include "tests/support/wire_bytes.h"

using namespace orvane;
using namespace orvane::crypto;
using orvane::test::bytes_of;
using orvane::test::hex;

TEST(X25519, MatchesRfc7748Vectors) {
    // Section 6.1: both sides reach the same secret.
    const auto alice_priv = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const auto alice_pub = hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    const auto bob_priv = hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    const auto bob_pub = hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const auto shared = hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    // Agreement is symmetric: each side's private key with the other's public key must give the
    // same shared bytes.
    EXPECT_EQ(x25519_shared_secret(alice_priv, bob_pub), shared);
    EXPECT_EQ(x25519_shared_secret(bob_priv, alice_pub), shared);
    // Section 5.2, first vector.
    EXPECT_EQ(x25519_shared_secret(hex("a54f4c828768a77796d343651b334a1868cc800ff7302462a754596d7106aaec"),
                                   hex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c")),
              hex("c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"));

    // Keys one byte short (a 31-byte private key) or one byte long (a 33-byte public key) give an
    // empty result.
    EXPECT_TRUE(x25519_shared_secret(std::vector<uint8_t>(alice_priv.begin(), alice_priv.end() - 1), bob_pub).empty());
    EXPECT_TRUE(x25519_shared_secret(alice_priv, std::vector<uint8_t>(33, 9)).empty());
    // A low-order peer key would give an all-zero secret; it is refused.
    EXPECT_TRUE(x25519_shared_secret(alice_priv, std::vector<uint8_t>(32, 0)).empty());
}

TEST(X25519, GeneratedPairsAgree) {
    const KeyPair a = generate_x25519_keypair();
    const KeyPair b = generate_x25519_keypair();
    ASSERT_EQ(a.public_key.size(), 32u);
    ASSERT_EQ(a.private_key.size(), 32u);
    // Two fresh private keys must differ, so generation is not fixed.
    EXPECT_NE(a.private_key, b.private_key);
    const auto s = x25519_shared_secret(a.private_key, b.public_key);
    EXPECT_EQ(s.size(), 32u);
    EXPECT_EQ(s, x25519_shared_secret(b.private_key, a.public_key));
}

TEST(Ed25519, MatchesRfc8032Vectors) {
    struct Case {
        const char *secret, *public_key, *message, *signature;
    };
    const Case cases[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
        {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
         "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    };
    for (const Case& c : cases) {
        const auto pub = hex(c.public_key);
        const auto msg = hex(c.message);
        const auto sig = hex(c.signature);
        // Ed25519 signing is deterministic, so the signature made from the secret must equal the
        // vector byte for byte; the first case signs zero bytes.
        EXPECT_EQ(ed25519_sign(hex(c.secret), msg), sig) << c.message;
        EXPECT_TRUE(ed25519_verify(pub, msg, sig)) << c.message;
        auto bad = sig;
        // Flipping one bit of the signature, or checking it against a different message, must make
        // verification fail.
        bad[10] ^= 1;
        EXPECT_FALSE(ed25519_verify(pub, msg, bad)) << c.message;
        EXPECT_FALSE(ed25519_verify(pub, bytes_of("other"), sig)) << c.message;
    }
}

TEST(Ed25519, RejectsWrongSizesAndRoundTripsGeneratedKeys) {
    const KeyPair k = generate_ed25519_keypair();
    ASSERT_EQ(k.public_key.size(), 32u);
    ASSERT_EQ(k.private_key.size(), 32u);
    const auto msg = bytes_of("hello");
    const auto sig = ed25519_sign(k.private_key, msg);
    ASSERT_EQ(sig.size(), 64u);
    EXPECT_TRUE(ed25519_verify(k.public_key, msg, sig));
    // A 63-byte signature or a 31-byte public key makes verification false, and a 31-byte private
    // key gives an empty signature.
    EXPECT_FALSE(ed25519_verify(k.public_key, msg, std::vector<uint8_t>(sig.begin(), sig.end() - 1)));
    EXPECT_FALSE(ed25519_verify(std::vector<uint8_t>(k.public_key.begin(), k.public_key.end() - 1), msg, sig));
    EXPECT_TRUE(ed25519_sign(std::vector<uint8_t>(31, 1), msg).empty());
}

TEST(GroupKey, RecipientUnwrapsWithOwnPrivateAndSenderPublic) {
    const KeyPair sender = generate_x25519_keypair();
    const KeyPair recipient = generate_x25519_keypair();
    const KeyPair stranger = generate_x25519_keypair();
    const std::vector<uint8_t> group_key(32, 0x5A);
    const auto blob = encrypt_group_key_for_recipient(group_key, sender.private_key, recipient.public_key);
    // The wrapped blob is 60 bytes for a 32-byte group key, so wrapping adds 28 bytes.
    ASSERT_EQ(blob.size(), 60u);
    EXPECT_EQ(decrypt_group_key(blob, recipient.private_key, sender.public_key), group_key);
    // The sender can also unwrap with its own private key and the recipient's public key, matching
    // the symmetric agreement shown above; a stranger's private key gives an empty result.
    EXPECT_EQ(decrypt_group_key(blob, sender.private_key, recipient.public_key), group_key);
    EXPECT_TRUE(decrypt_group_key(blob, stranger.private_key, sender.public_key).empty());
    // An empty recipient public key makes wrapping fail with an empty blob.
    EXPECT_TRUE(encrypt_group_key_for_recipient(group_key, sender.private_key, {}).empty());
}

TEST(Fingerprint, FormatAndRecognition) {
    const auto key = bytes_of("public key bytes");
    const std::string fp = tls_key_fingerprint(key);
    // First 16 bytes of SHA-256("public key bytes"), upper case, grouped by four.
    EXPECT_EQ(fp, "407A-2236-3663-FF71-4967-49F6-16AF-204B");
    // Signing-key fingerprints use the same format as TLS ones, so equal key bytes give equal
    // text.
    EXPECT_EQ(signing_key_fingerprint(key), fp);

    // Sixteen bytes give 32 hex digits in eight groups of four joined by seven hyphens, 39
    // characters; the cases cut that to 38 or grow it to 40, and a lower-case copy must still be
    // recognised.
    std::string lower = fp;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    struct Case {
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        {fp, true},
        {lower, true},
        {fp.substr(0, 38), false},
        {fp + "A", false},
        {"0123-4567-89AB-CDEF-0123-4567-89AB-CDEG", false},  // not hex
        {"0123-4567-89AB-CDEF-0123-4567-89A-BCDEF", false},  // "-" out of place
        {"0123-4567-89AB-CDEF-0123-4567-89AB-CDEF", true},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_tls_key_fingerprint(c.text), c.ok) << c.text;
}

TEST(AssociatedData, TextsAreLabelThenNumbersJoinedByBar) {
    // Each builder writes its label, then the decimal numbers separated by '|'; the uint64 and
    // uint32 maxima and zero check that no value is truncated or changes sign.
    EXPECT_EQ(voice_key_wrap_aad(7, 3), std::string(VOICE_KEY_WRAP_AAD_LABEL) + "7|3");
    EXPECT_EQ(dm_message_aad(18446744073709551615ULL, 0), std::string(DM_MESSAGE_AAD_LABEL) + "18446744073709551615|0");
    EXPECT_EQ(channel_message_aad(1, 4294967295u), std::string(CHANNEL_MESSAGE_AAD_LABEL) + "1|4294967295");
    EXPECT_EQ(p2p_signal_aad(5, 6, 7, 8), std::string(P2P_SIGNAL_AAD_LABEL) + "5|6|7|8");
    // Label lengths are part of the format clients share.
    EXPECT_EQ(DM_MESSAGE_AAD_LABEL.size(), 10u);
    EXPECT_EQ(CHANNEL_MESSAGE_AAD_LABEL.size(), 10u);
    EXPECT_EQ(P2P_SIGNAL_AAD_LABEL.size(), 11u);
    EXPECT_EQ(VOICE_KEY_WRAP_AAD_LABEL.size(), 12u);
    // The DM and channel labels share a length but must differ, so the same numbers give distinct
    // associated data for the two kinds of message.
    EXPECT_NE(DM_MESSAGE_AAD_LABEL, CHANNEL_MESSAGE_AAD_LABEL);
}

TEST(AssociatedData, VoicePacketLayout) {
    SessionToken t;
    for (size_t i = 0; i < 16; ++i) t.bytes[i] = static_cast<uint8_t>(0xA0 + i);
    // Traced layout: 11 label bytes whose last is '|' at index 10, 16 token bytes at 11 to 26,
    // then 0x04030201 as 01 02 03 04 and 0x08070605 as 05 06 07 08 (little-endian), then the last
    // argument as one byte: 11 + 16 + 4 + 4 + 1 = 36.
    const auto aad = voice_packet_aad(t, 0x04030201, 0x08070605, 0x09);
    ASSERT_EQ(aad.size(), 36u);
    EXPECT_EQ(std::string(aad.begin(), aad.begin() + 11), VOICE_PACKET_AAD_LABEL);
    EXPECT_EQ(aad[10], '|');
    EXPECT_TRUE(std::equal(t.bytes.begin(), t.bytes.end(), aad.begin() + 11));
    const std::vector<uint8_t> tail(aad.begin() + 27, aad.end());
    EXPECT_EQ(tail, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}
