/*
 * Checks one-time codes against the published HOTP and TOTP SHA-1 values, the edge cases of period
 * and digit count, the one-step window of match_totp_step and verify_totp, secret generation,
 * base32 encoding and decoding, and the otpauth URI text. compute_totp returns the code as a
 * number, or -1 for a zero period; match_totp_step returns the step it accepted, or -1.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/crypto/base32.h"
#include "common/crypto/totp.h"
#include "tests/support/wire_bytes.h"

using namespace orvane::crypto;
using orvane::test::bytes_of;
using orvane::test::text_of;

namespace {
// The 20 ASCII bytes used as the key in the published vectors.
const std::vector<uint8_t> RFC_KEY = bytes_of("12345678901234567890");
}

TEST(Totp, MatchesRfc4226HotpValues) {
    // With a 1-second period the counter is the time itself.
    const int64_t want[] = {755224, 287082, 359152, 969429, 338314, 254676, 287922, 162583, 399871, 520489};
    for (int64_t c = 0; c < 10; ++c) EXPECT_EQ(compute_totp(RFC_KEY, c, 1, 6), want[c]) << c;
}

TEST(Totp, MatchesRfc6238Sha1Values) {
    struct Case {
        int64_t time;
        int64_t code8;
    };
    const Case cases[] = {{59, 94287082},         {1111111109, 7081804},  {1111111111, 14050471},
                          {1234567890, 89005924}, {2000000000, 69279037}, {20000000000, 65353130}};
    for (const Case& c : cases) {
        EXPECT_EQ(compute_totp(RFC_KEY, c.time, 30, 8), c.code8) << c.time;
        // Fewer digits keep only the low end of the same value: 94287082 % 1000000 = 287082, which
        // is also the code for counter 1 above, since 59 / 30 = 1.
        EXPECT_EQ(compute_totp(RFC_KEY, c.time, 30, 6), c.code8 % 1000000) << c.time;
    }
}

TEST(Totp, DegenerateParameters) {
    // Zero digits reduce modulo 1 and give 0; a zero period is refused with -1 by both functions.
    EXPECT_EQ(compute_totp(RFC_KEY, 59, 30, 0), 0);
    EXPECT_EQ(compute_totp(RFC_KEY, 59, 0, 6), -1);  // no division by zero
    EXPECT_EQ(match_totp_step(RFC_KEY, 0, 59, 0, 6), -1);
    // Digits beyond the 31-bit value change nothing.
    EXPECT_EQ(compute_totp(RFC_KEY, 59, 30, 12), compute_totp(RFC_KEY, 59, 30, 10));
}

TEST(Totp, MatchesOneStepEitherSideAndReturnsTheStep) {
    const int64_t now = 1111111111;  // step 37037037
    // The window is one step back and one ahead: codes from 30 seconds either side match and
    // report their own step, 37037036 or 37037038, while codes 60 seconds away fall outside.
    const int64_t step = now / 30;
    struct Case {
        int64_t code_time;
        int64_t want;
    };
    const Case cases[] = {
        {now, step}, {now - 30, step - 1}, {now + 30, step + 1}, {now - 60, -1}, {now + 60, -1},
    };
    for (const Case& c : cases) {
        const auto code = static_cast<uint32_t>(compute_totp(RFC_KEY, c.code_time, 30, 6));
        EXPECT_EQ(match_totp_step(RFC_KEY, code, now, 30, 6), c.want) << c.code_time;
        EXPECT_EQ(verify_totp(RFC_KEY, code, now, 30, 6), c.want >= 0);
    }
    // At time 59 (step 1) the code of step 1 matches step 1.
    EXPECT_EQ(match_totp_step(RFC_KEY, 287082, 59, 30, 6), 1);
    EXPECT_EQ(match_totp_step(RFC_KEY, 1000000, 59, 30, 6), -1);  // no 6-digit code is that large
}

TEST(Totp, WhenSeveralStepsMatchTheLatestWins) {
    // With a 1-digit code, neighbouring steps often share a code; search a time
    // where the previous and current steps collide.
    for (int64_t t = 30; t < 30 * 200; t += 30) {
        const int64_t prev = compute_totp(RFC_KEY, t - 30, 30, 1);
        const int64_t cur = compute_totp(RFC_KEY, t, 30, 1);
        const int64_t next = compute_totp(RFC_KEY, t + 30, 30, 1);
        if (prev != cur) continue;
        const int64_t want = next == cur ? t / 30 + 1 : t / 30;
        EXPECT_EQ(match_totp_step(RFC_KEY, static_cast<uint32_t>(cur), t, 30, 1), want) << t;
        return;
    }
    // Reached only if no collision appears in that span.
    FAIL() << "no colliding steps found";
}

TEST(Totp, SecretIsTwentyBytesAndEncodesToThirtyTwoCharacters) {
    const auto a = generate_totp_secret();
    // 20 bytes are 160 bits, exactly 32 base32 characters of 5 bits each, so the text needs no
    // padding and must decode back to the same bytes.
    ASSERT_EQ(a.size(), 20u);
    EXPECT_NE(a, generate_totp_secret());
    const std::string text = base32_encode(a);
    EXPECT_EQ(text.size(), 32u);
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos);
    EXPECT_EQ(base32_decode(text), a);
}

TEST(Base32, MatchesRfc4648VectorsWithoutPadding) {
    struct Case {
        const char *plain, *padded;
    };
    const Case cases[] = {{"", ""},           {"f", "MY======"},         {"fo", "MZXQ===="},
                          {"foo", "MZXW6==="}, {"foob", "MZXW6YQ="},     {"fooba", "MZXW6YTB"},
                          {"foobar", "MZXW6YTBOI======"}};
    for (const Case& c : cases) {
        std::string unpadded = c.padded;
        // Strips trailing '=' to compare with the encoder's unpadded output; decoding must accept
        // the padded, unpadded and lower-case forms alike.
        unpadded.erase(unpadded.find_last_not_of('=') + 1);
        std::string lower = c.padded;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));

        EXPECT_EQ(base32_encode(bytes_of(c.plain)), unpadded) << c.plain;
        EXPECT_EQ(text_of(base32_decode(c.padded)), c.plain) << c.padded;
        EXPECT_EQ(text_of(base32_decode(unpadded)), c.plain) << c.padded;
        EXPECT_EQ(text_of(base32_decode(lower)), c.plain) << c.padded;
    }
}

TEST(Base32, DecodeSkipsSeparatorsAndForeignCharacters) {
    const std::string plain = "JBFHX9CSUMMI2IFVJBFHX9CSUMMI2IFV";
    const auto want = base32_decode(plain);
    ASSERT_EQ(want.size(), 20u);
    // Spaces, hyphens and the digits 0, 1, 8 and 9, which lie outside the alphabet, are skipped
    // rather than rejected, so text made only of them decodes to nothing.
    EXPECT_EQ(base32_decode("JBSW Y3DP EHPK 3PXP JBSW Y3DP EHPK 3PXP"), want);
    EXPECT_EQ(base32_decode("jbsw-y3dp-ehpk-3pxp-jbsw-y3dp-ehpk-3pxp"), want);
    EXPECT_EQ(base32_decode("J0B1S8W9Y3DPEHPK3PXPJBFHX9CSUMMI2IFV"), want);
    EXPECT_TRUE(base32_decode("0189 -=").empty());
    // Round trip over every length up to a few blocks.
    std::vector<uint8_t> bytes;
    // Lengths 0 to 23 cover every remainder modulo 5 several times; n * 37 + 200 wraps in the
    // uint8_t cast to vary the byte values.
    for (int n = 0; n < 24; ++n) {
        EXPECT_EQ(base32_decode(base32_encode(bytes)), bytes) << n;
        bytes.push_back(static_cast<uint8_t>(n * 37 + 200));
    }
}

TEST(Totp, UriEncodesIssuerAndAccount) {
    // An empty issuer falls back to a fixed default name, which then appears in both the label and
    // the issuer parameter.
    EXPECT_EQ(totp_uri("JBFHX9CSUMMI2IFV", "jane doe", ""),
              "otpauth://totp/Mivra:jane%20doe?secret=JBFHX9CSUMMI2IFV&issuer=Mivra&algorithm=SHA1&digits=6&period=30");
    // The unreserved characters - . _ ~ pass through, while ':', space, '&' and each UTF-8 byte
    // are percent-encoded in upper-case hex.
    EXPECT_EQ(totp_uri("ABC", "a-b.c_d~e:f", "Caf\xC3\xA9 & co"),
              "otpauth://totp/Caf%C3%A9%20%26%20co:a-b.c_d~e%3Af?secret=ABC&issuer=Caf%C3%A9%20%26%20co"
              "&algorithm=SHA1&digits=6&period=30");
}
