/*
 * Tests the hashing helpers: SHA-256 in one-shot and streaming form against published digests,
 * HMAC-SHA-256, hex formatting and a length-aware constant-time comparison. It also tests session
 * token generation, equality and hashing, and checks that the wall clock reads in milliseconds.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "common/clock.h"
#include "common/crypto/hash.h"
#include "common/crypto/random.h"
#include "common/crypto/sha256_stream.h"
#include "common/session_token.h"
#include "tests/support/wire_bytes.h"

using namespace orvane;
using namespace orvane::crypto;
using orvane::test::bytes_of;

TEST(CryptoHash, Sha256MatchesFips180Vectors) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // Hashed by length, not up to an embedded NUL.
        {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sha256_hex(c.input), c.digest) << c.input;
        // The byte-pointer form must give the same digest as the string form.
        EXPECT_EQ(bytes_to_hex(sha256(reinterpret_cast<const uint8_t*>(c.input.data()), c.input.size())), c.digest);
    }
}

TEST(CryptoHash, HmacSha256MatchesRfc4231Vectors) {
    EXPECT_EQ(hmac_sha256_hex(std::string(20, '\x0b'), "Hi There"),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    EXPECT_EQ(hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // Test case 6: a key longer than the block is hashed first.
    EXPECT_EQ(hmac_sha256_hex(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First"),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
    // An empty key is a valid (if weak) key, not a failure.
    EXPECT_EQ(hmac_sha256_hex("", ""), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(CryptoHash, BytesToHexIsLowerCaseHighNibbleFirst) {
    const uint8_t b[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(bytes_to_hex(b, sizeof b), "000fa0ff");
    EXPECT_EQ(bytes_to_hex(b, 0), "");
}

TEST(CryptoHash, ConstantTimeCompare) {
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    // Inputs of different lengths compare unequal, and a difference after an embedded NUL still
    // counts.
    const Case cases[] = {
        {"", "", true},       {"abc", "abc", true}, {"abc", "abd", false},
        {"abc", "abcd", false}, {"", "a", false},     {std::string_view("a\0b", 3), std::string_view("a\0c", 3), false},
    };
    for (const Case& c : cases) EXPECT_EQ(constant_time_compare(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(CryptoHash, Sha256StreamMatchesOneShotAndRestartsAfterFinal) {
    const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    Sha256Stream s;
    s.update(reinterpret_cast<const uint8_t*>(text.data()), 10);
    // A null pointer with length 0 is accepted as no input at all.
    s.update(nullptr, 0);
    s.update(reinterpret_cast<const uint8_t*>(text.data()) + 10, text.size() - 10);
    EXPECT_EQ(bytes_to_hex(s.final()), sha256_hex(text));
    // After final the stream starts over: nothing fed gives the empty digest.
    EXPECT_EQ(bytes_to_hex(s.final()), sha256_hex(""));
    s.update(reinterpret_cast<const uint8_t*>("abc"), 3);
    // reset throws away the fed bytes, so the next digest covers only the second feed.
    ASSERT_TRUE(s.reset());
    s.update(reinterpret_cast<const uint8_t*>("abc"), 3);
    EXPECT_EQ(bytes_to_hex(s.final()), sha256_hex("abc"));
}

TEST(SessionTokenTest, GeneratedTokensAreNeverZeroAndDistinct) {
    std::unordered_set<SessionToken> seen;
    // None of 2000 tokens may be zero or repeat; unordered_set also exercises the std::hash
    // specialization.
    for (int i = 0; i < 2000; ++i) {
        const SessionToken t = generate_session_token();
        EXPECT_FALSE(t.is_zero());
        EXPECT_TRUE(seen.insert(t).second);
    }
    EXPECT_TRUE(SessionToken{}.is_zero());
}

TEST(SessionTokenTest, EqualityCoversAllBytesAndHashReadsFirstEightLittleEndian) {
    SessionToken a;
    for (size_t i = 0; i < SessionToken::SIZE; ++i) a.bytes[i] = static_cast<uint8_t>(i + 1);
    SessionToken b = a;
    EXPECT_EQ(a, b);
    // Byte 15 lies beyond the first eight bytes that the hash reads.
    b.bytes[15] ^= 1;  // differs only past the hashed prefix
    EXPECT_NE(a, b);
    EXPECT_EQ(a.hash_key(), b.hash_key());
    // The bytes 1 to 8 are read little-endian, so byte 0 ends up in the lowest position.
    EXPECT_EQ(a.hash_key(), 0x0807060504030201ULL);
    // std::hash returns hash_key unchanged.
    EXPECT_EQ(std::hash<SessionToken>{}(a), static_cast<size_t>(0x0807060504030201ULL));
}

TEST(Clock, NowMsIsMillisecondsSinceEpoch) {
    // The bounds only check that the value counts milliseconds since the epoch, not seconds or
    // microseconds.
    const int64_t t = now_ms();
    EXPECT_GT(t, 1'600'000'000'000);  // after 2020
    EXPECT_LT(t, 4'102'444'800'000);  // before 2100
}
