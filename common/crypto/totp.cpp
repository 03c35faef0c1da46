/*
 * Computes and checks time-based one-time codes and builds the provisioning URI. compute_totp
 * turns a time into a step counter, takes HMAC-SHA1 of it under the key and truncates the result
 * to a number of digits; match_totp_step runs that for the neighbouring steps and merges the
 * outcomes through the branch-free equal_mask, so the matching step is picked without a
 * data-dependent branch.
 */
#include "common/crypto/totp.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <climits>

#include "common/crypto/random.h"
#include "common/crypto/wipe.h"

namespace orvane::crypto {

namespace {

void append_percent_encoded(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // The RFC 3986 unreserved set; every other byte, each UTF-8 byte of a non-ASCII character
        // included, becomes %XX in upper-case hex, so "a b" becomes "a%20b".
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (keep) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 0x0F]);
        }
    }
}

// All-ones when a == b, else zero, without a data-dependent branch.
uint64_t equal_mask(int64_t a, int64_t b) {
    uint64_t diff = static_cast<uint64_t>(a) ^ static_cast<uint64_t>(b);
    // Folding by halves ORs every set bit down into bit 0. Example: a = 5, b = 4 gives diff 1 and
    // a mask of 0; equal inputs keep diff 0 and the subtraction wraps to all ones.
    diff |= diff >> 32;
    diff |= diff >> 16;
    diff |= diff >> 8;
    diff |= diff >> 4;
    diff |= diff >> 2;
    diff |= diff >> 1;
    return (diff & 1) - 1;  // diff & 1 is 0 only when every bit was 0
}

}  // namespace

std::vector<uint8_t> generate_totp_secret() {
    std::vector<uint8_t> secret(TOTP_SECRET_BYTES);
    random_bytes(secret.data(), secret.size());
    return secret;
}

int64_t compute_totp(std::span<const uint8_t> key, int64_t time_s, int32_t period, int32_t digits) {
    if (period <= 0 || key.size() > INT_MAX) return -1;
    // Example: time 95 with period 30 is step 3, sent big-endian as eight bytes ending in 03.
    const uint64_t counter = static_cast<uint64_t>(time_s / period);
    uint8_t msg[8];
    for (int i = 0; i < 8; ++i) msg[i] = static_cast<uint8_t>(counter >> (8 * (7 - i)));

    static const uint8_t EMPTY[1] = {0};
    uint8_t h[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (HMAC(EVP_sha1(), key.empty() ? EMPTY : key.data(), static_cast<int>(key.size()), msg, sizeof msg, h, &n) ==
            nullptr ||
        n != 20)
        return -1;
    // Dynamic truncation: the low nibble of the last byte picks an offset from 0 to 15, so o + 3
    // stays within the 20 bytes.
    const int o = h[19] & 0x0F;
    // Masking the top bit keeps value below 2^31.
    const uint32_t value = (static_cast<uint32_t>(h[o] & 0x7F) << 24) | (static_cast<uint32_t>(h[o + 1]) << 16) |
                           (static_cast<uint32_t>(h[o + 2]) << 8) | h[o + 3];
    secure_wipe(h, sizeof h);
    if (digits <= 0) return 0;
    if (digits >= 10) return value;  // value < 2^31 < 10^10
    int64_t modulus = 1;
    for (int i = 0; i < digits; ++i) modulus *= 10;
    // Example: value 1234567890 with 6 digits gives 567890.
    return value % modulus;
}

int64_t match_totp_step(std::span<const uint8_t> key, uint32_t code, int64_t time_s, int32_t period, int32_t digits) {
    if (period <= 0) return -1;
    // Starts as -1, the no-match answer.
    uint64_t result = static_cast<uint64_t>(int64_t{-1});
    for (int d = -1; d <= 1; ++d) {
        int64_t t = 0;
        if (__builtin_mul_overflow(static_cast<int64_t>(period), d, &t) || __builtin_add_overflow(time_s, t, &t))
            continue;  // a window step outside the i64 range cannot be current
        // compute_totp's -1 never equals a code, since a uint32_t code widens to a non-negative
        // value.
        const uint64_t mask = equal_mask(compute_totp(key, t, period, digits), static_cast<int64_t>(code));
        // Takes t / period when the mask is all ones and otherwise keeps the earlier result; steps
        // run oldest to newest, so a later match overwrites an earlier one. Example: time 95 with
        // period 30 checks steps 2, 3 and 4.
        result = (mask & static_cast<uint64_t>(t / period)) | (~mask & result);
    }
    return static_cast<int64_t>(result);
}

bool verify_totp(std::span<const uint8_t> key, uint32_t code, int64_t time_s, int32_t period, int32_t digits) {
    return match_totp_step(key, code, time_s, period, digits) >= 0;
}

std::string totp_uri(std::string_view base32_secret, std::string_view account, std::string_view issuer) {
    // An empty issuer is replaced by a fixed default name, so both the label and the issuer
    // parameter have text.
    if (issuer.empty()) issuer = "Mivra";
    std::string out = "otpauth://totp/";
    append_percent_encoded(out, issuer);
    out.push_back(':');
    append_percent_encoded(out, account);
    out += "?secret=";
    // The secret is inserted as given, without percent-encoding.
    out += base32_secret;
    out += "&issuer=";
    append_percent_encoded(out, issuer);
    // These fixed parameters must agree with TOTP_DIGITS and TOTP_PERIOD for apps to show the
    // codes the server accepts.
    out += "&algorithm=SHA1&digits=6&period=30";
    return out;
}

}  // namespace orvane::crypto
