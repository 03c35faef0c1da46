#include <gtest/gtest.h>

#include <string>

#include "common/crypto/password_hash.h"
#include "tests/support/wire_bytes.h"

using namespace orvane::crypto;
using orvane::test::bytes_of;
using orvane::test::hex;

namespace {
// PBKDF2-HMAC-SHA256 of "credential", 1000 rounds, under the salts named.
constexpr const char* KEY_SALT_0_TO_15 = "44def24154e82e1529bbfc8cde42391b2fa3998a58f6319fafad7700cc9617ed";
constexpr const char* KEY_EMPTY_SALT = "8c87bf1c50b7d8f5ee16455cfdbed2428aea59241e947856be4b3b0db8976990";
constexpr const char* KEY_SALT_0A_00_FF = "5fcc8c134da09c6237c1aad1eb3a4ecc9880de2950253a7729feed505c270ca9";

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return s;
}
}  // namespace

TEST(Pbkdf2, MatchesPublishedSha256Vectors) {
    struct Case {
        const char* password;
        const char* salt;
        int32_t iterations;
        int32_t length;
        const char* key;
    };
    const Case cases[] = {
        {"password", "salt", 1, 32, "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
        {"password", "salt", 2, 32, "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
        {"password", "salt", 4096, 32, "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
        // RFC 7914, section 11.
        {"passwd", "salt", 1, 64,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {"Password", "NaCl", 80000, 64,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
         "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pbkdf2_sha256(c.password, bytes_of(c.salt), c.iterations, c.length), hex(c.key)) << c.iterations;
}

TEST(Pbkdf2, RefusesNonPositiveLengthOrIterations) {
    EXPECT_TRUE(pbkdf2_sha256("pw", bytes_of("salt"), 1, 0).empty());
    EXPECT_TRUE(pbkdf2_sha256("pw", bytes_of("salt"), 1, -1).empty());
    EXPECT_TRUE(pbkdf2_sha256("pw", bytes_of("salt"), 0, 32).empty());
}

TEST(PasswordHash, CurrentFormRoundTripsWithFreshSalt) {
    for (const std::string& secret : {std::string(), std::string("credential"), std::string(64, 'f')}) {
        const std::string a = hash_password(secret);
        const std::string b = hash_password(secret);
        ASSERT_EQ(a.size(), 111u) << a;
        EXPECT_EQ(a.rfind("pbkdf2:100000:", 0), 0u) << a;
        EXPECT_EQ(a[46], ':');
        EXPECT_EQ(a.find_first_not_of("0123456789abcdef", 14), 46u);
        EXPECT_NE(a, b);  // different salts
        EXPECT_TRUE(verify_password(secret, a));
        EXPECT_TRUE(verify_password(secret, b));
        EXPECT_FALSE(verify_password(secret + "x", a));
    }
}

TEST(PasswordHash, ReadsStoredPbkdf2Strings) {
    const std::string salt16 = "000102030405060708090a0b0c0d0e0f";
    struct Case {
        std::string stored;
        bool ok;
    };
    const Case cases[] = {
        {"pbkdf2:1000:" + salt16 + ":" + KEY_SALT_0_TO_15, true},  // other iteration count
        {"pbkdf2:1000:" + upper(salt16) + ":" + KEY_SALT_0_TO_15, true},
        {"pbkdf2:1000:" + salt16 + ":" + upper(KEY_SALT_0_TO_15), false},  // key must be lower case
        {"pbkdf2:1000::" + std::string(KEY_EMPTY_SALT), true},              // empty salt is valid
        {"pbkdf2:1000abc:" + salt16 + ":" + KEY_SALT_0_TO_15, true},        // leading digits count
        // Pairs that are not fully hex keep their leading digit's value ("a_" 0x0a,
        // "g1" 0x00); a final odd character is ignored.
        {"pbkdf2:1000:a_g1ff7:" + std::string(KEY_SALT_0A_00_FF), true},
        {"pbkdf2:1000:" + salt16 + ":" + std::string(KEY_SALT_0_TO_15).substr(0, 63), false},
        {"pbkdf2:1000:" + salt16, false},                                  // three fields
        {"pbkdf2:1000:" + salt16 + ":" + KEY_SALT_0_TO_15 + ":", false},   // five fields
        {"pbkdf2:0:" + salt16 + ":" + KEY_SALT_0_TO_15, false},
        {"pbkdf2:-5:" + salt16 + ":" + KEY_SALT_0_TO_15, false},
        {"pbkdf2:abc:" + salt16 + ":" + KEY_SALT_0_TO_15, false},
        {"pbkdf2::" + salt16 + ":" + KEY_SALT_0_TO_15, false},
        // A stored string may not name a cost that stalls verification.
        {"pbkdf2:" + std::to_string(MAX_STORED_PASSWORD_ITERATIONS + 1) + ":" + salt16 + ":" + KEY_SALT_0_TO_15, false},
        {"pbkdf2:99999999999999999999999999:" + salt16 + ":" + KEY_SALT_0_TO_15, false},
        {"pbkdf2", false},  // too short for the prefix: read as the older form, which needs ":"
    };
    for (const Case& c : cases) EXPECT_EQ(verify_password("credential", c.stored), c.ok) << c.stored;
}

TEST(PasswordHash, ReadsOlderSaltedSha256Strings) {
    struct Case {
        std::string stored;
        bool ok;
    };
    const Case cases[] = {
        // SHA-256 of "hunter2" under an empty salt.
        {":f52fbd32b2b3b86ff88ef6c490628285f482af15ddcb29541f94bcf526a3f6c7", true},
        // SHA-256 of "s@lt" followed by "hunter2".
        {"s@lt:52e65f21379f844d17af1f6e63d78d240c5e2a68c80a9da2c1fdd3487f154daf", true},
        {"s@lt:52E65F21379F844D17AF1F6E63D78D240C5E2A68C80A9DA2C1FDD3487F154DAF", false},
        {"other:52e65f21379f844d17af1f6e63d78d240c5e2a68c80a9da2c1fdd3487f154daf", false},
        // The salt ends at the first ":", so the digest here is "x:<hex>".
        {"s@lt:x:52e65f21379f844d17af1f6e63d78d240c5e2a68c80a9da2c1fdd3487f154daf", false},
        {"f52fbd32b2b3b86ff88ef6c490628285f482af15ddcb29541f94bcf526a3f6c7", false},  // no ":"
        {"", false},
        {":", false},
    };
    for (const Case& c : cases) EXPECT_EQ(verify_password("hunter2", c.stored), c.ok) << c.stored;
}

TEST(LoginCredential, IsPbkdf2OfPasswordUnderLabelledContext) {
    EXPECT_EQ(LOGIN_CREDENTIAL_LABEL.size(), 13u);
    // Pinned: every client must derive exactly this for the same inputs.
    EXPECT_EQ(derive_login_credential("correct horse", "alice", "example.org"),
              "0d9ede98a5607929d2c46897daae59058ecc34633c62940c197ef0cdff673a2c");
}
