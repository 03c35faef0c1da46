/*
 * Creates and checks stored password-hash strings. hash_password draws a random salt, runs
 * pbkdf2_sha256 and writes the prefixed four-field form; verify_password dispatches on that prefix
 * to verify_pbkdf2, which splits the fields, caps the stored cost and recomputes the key, or to
 * verify_legacy, which rehashes salt text plus secret with one SHA-256. Both verifiers compare hex
 * in constant time and wipe their salt, key and digest copies. derive_login_credential reuses
 * pbkdf2_sha256 with a salt built from its two context strings.
 */
#include "common/crypto/password_hash.h"

#include <openssl/evp.h>

#include <climits>

#include "common/crypto/hash.h"
#include "common/crypto/random.h"
#include "common/crypto/wipe.h"

namespace orvane::crypto {

namespace {

constexpr std::string_view PBKDF2_PREFIX = "pbkdf2:";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    // Upper-case digits are accepted too, so a salt written in either case decodes to the same
    // bytes.
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two characters at a time; a pair that is not fully hex keeps the value of its
// leading hex digit (0 when there is none); a final odd character is ignored.
std::vector<uint8_t> decode_salt(std::string_view hex) {
    std::vector<uint8_t> out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = hex_value(hex[i]);
        const int lo = hex_value(hex[i + 1]);
        // Example: "3z" gives 0x03, "z3" gives 0x00 and "3f" gives 0x3f.
        if (hi < 0)
            out.push_back(0);
        else if (lo < 0)
            out.push_back(static_cast<uint8_t>(hi));
        else
            out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return out;
}

// The decimal value of the leading digits (0 without any), or -1 when it
// exceeds MAX_STORED_PASSWORD_ITERATIONS.
int64_t parse_iterations(std::string_view field) {
    int64_t v = 0;
    for (char c : field) {
        if (c < '0' || c > '9') break;
        v = v * 10 + (c - '0');
        // Checked after each digit, so a long digit run stops before it can overflow: "5000001"
        // returns -1 at its seventh digit.
        if (v > MAX_STORED_PASSWORD_ITERATIONS) return -1;
    }
    return v;
}

bool verify_pbkdf2(std::string_view secret, std::string_view stored) {
    std::string_view fields[4];
    size_t count = 0;
    size_t start = 0;
    while (true) {
        const size_t colon = stored.find(':', start);
        // Example: "pbkdf2:1:aa:bb" splits into four fields and goes on; "pbkdf2:1:aa:bb:cc"
        // reaches a fifth field here and fails.
        if (count == 4) return false;  // a fifth field
        // With no further colon the length npos takes the rest of the string.
        fields[count++] = stored.substr(start, colon == std::string_view::npos ? colon : colon - start);
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (count != 4) return false;

    const int64_t iterations = parse_iterations(fields[1]);
    // Zero covers an empty or non-numeric field and -1 a cost above the cap; the int32_t cast
    // below stays in range because the cap fits in it.
    if (iterations <= 0) return false;

    std::vector<uint8_t> salt = decode_salt(fields[2]);
    std::vector<uint8_t> key = pbkdf2_sha256(secret, salt, static_cast<int32_t>(iterations), PASSWORD_KEY_BYTES);
    std::string hex = bytes_to_hex(key);
    // bytes_to_hex writes lower-case digits, so the stored key must be 64 lower-case hex
    // characters to match; an empty key from a failed PBKDF2 never matches.
    const bool ok = !key.empty() && constant_time_compare(hex, fields[3]);
    secure_wipe(salt);
    secure_wipe(key);
    secure_wipe(hex);
    return ok;
}

bool verify_legacy(std::string_view secret, std::string_view stored) {
    // The split is at the first colon, so the salt text holds no colon while the digest part may.
    const size_t colon = stored.find(':');
    if (colon == std::string_view::npos) return false;
    // Example: stored "xy:<hex>" checks sha256_hex("xy" + secret) against <hex>.
    std::string salted(stored.substr(0, colon));
    salted.append(secret);
    std::string digest = sha256_hex(salted);
    const bool ok = constant_time_compare(digest, stored.substr(colon + 1));
    secure_wipe(salted);
    secure_wipe(digest);
    return ok;
}

}  // namespace

std::vector<uint8_t> pbkdf2_sha256(std::string_view password, std::span<const uint8_t> salt, int32_t iterations,
                                   int32_t length) {
    // OpenSSL takes int lengths, so longer inputs are refused instead of cut.
    if (length <= 0 || iterations <= 0 || password.size() > INT_MAX || salt.size() > INT_MAX) return {};
    static const uint8_t EMPTY[1] = {0};
    std::vector<uint8_t> out(static_cast<size_t>(length));
    const char* pass = password.empty() ? reinterpret_cast<const char*>(EMPTY) : password.data();
    const uint8_t* salt_ptr = salt.empty() ? EMPTY : salt.data();
    if (PKCS5_PBKDF2_HMAC(pass, static_cast<int>(password.size()), salt_ptr, static_cast<int>(salt.size()), iterations,
                          EVP_sha256(), length, out.data()) != 1) {
        // A partly written output is zeroed before it is thrown away.
        secure_wipe(out);
        return {};
    }
    return out;
}

std::string hash_password(std::string_view secret) {
    uint8_t salt[PASSWORD_SALT_BYTES];
    // random_bytes aborts the process rather than return on failure, so the salt is always filled
    // when this line finishes.
    random_bytes(salt, sizeof salt);
    std::vector<uint8_t> key = pbkdf2_sha256(secret, salt, PASSWORD_HASH_ITERATIONS, PASSWORD_KEY_BYTES);
    if (key.empty()) return "";  // not expected; "" never verifies
    std::string out = std::string(PBKDF2_PREFIX) + std::to_string(PASSWORD_HASH_ITERATIONS) + ":" +
                      bytes_to_hex(salt, sizeof salt) + ":" + bytes_to_hex(key);
    secure_wipe(key);
    return out;
}

bool verify_password(std::string_view secret, std::string_view stored) {
    // Anything without the prefix, a malformed string included, goes to the legacy check, which
    // fails when there is no colon.
    if (stored.starts_with(PBKDF2_PREFIX)) return verify_pbkdf2(secret, stored);
    return verify_legacy(secret, stored);
}

std::string derive_login_credential(std::string_view password, std::string_view first_context,
                                    std::string_view second_context) {
    std::string salt_text(LOGIN_CREDENTIAL_LABEL);
    // Example: contexts "a" and "b" give the salt text LOGIN_CREDENTIAL_LABEL followed by "a|b".
    salt_text.append(first_context).append("|").append(second_context);
    std::vector<uint8_t> key =
        pbkdf2_sha256(password, {reinterpret_cast<const uint8_t*>(salt_text.data()), salt_text.size()},
                      PASSWORD_HASH_ITERATIONS, 32);
    // A failed derivation leaves key empty and yields an empty string.
    std::string hex = bytes_to_hex(key);
    secure_wipe(key);
    return hex;
}

}  // namespace orvane::crypto
