// One-time codes, the replay guard, recovery codes and turning it all off.
#include "server/auth/two_factor.h"

#include <array>
#include <cctype>

#include "common/clock.h"
#include "common/crypto/base32.h"
#include "common/crypto/hash.h"
#include "common/crypto/random.h"
#include "common/crypto/totp.h"
#include "common/crypto/wipe.h"
#include "server/auth/auth_manager.h"
#include "server/db/database.h"

namespace orvane::server {
namespace {

// Mixed into every recovery-code hash. Stored hashes depend on it: never change it.
constexpr std::string_view RECOVERY_LABEL = "orvane-rcode|";
// The label's length is fixed here so that an edit changing its length, which would orphan every
// stored recovery-code hash, fails to compile.
static_assert(RECOVERY_LABEL.size() == 13);

// Digits and lower-case letters without i, l, o and u (easily misread).
constexpr std::string_view RECOVERY_ALPHABET = "0123456789abcdefghjkmnpqrstvwxyz";
// Exactly 32 symbols, so the five low bits of a random byte (bytes[k] & 0x1F) pick each symbol
// with the same chance.
static_assert(RECOVERY_ALPHABET.size() == 32);

// Comma-separated with no trailing comma; an empty list gives an empty string, which split turns
// back into an empty list.
std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) {
        if (!out.empty()) out += ',';
        out += item;
    }
    return out;
}

// Empty pieces are dropped: "a,b" gives {"a","b"}, "a,,b" the same, and "" gives no items, because
// the loop only pushes when the comma lies past start.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> items;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        if (comma > start) items.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return items;
}

// The decimal value of the leading digits; none counts as 0. An overlong
// number saturates, so a corrupted guard refuses rather than accepts.
int64_t leading_number(const std::string& text) {
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        // Stops before value * 10 + 9 could pass INT64_MAX, returning the maximum instead of
        // wrapping.
        if (value > (INT64_MAX - 9) / 10) return INT64_MAX;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

// An empty clock falls back to the global orvane::now_ms, so callers may omit it.
TwoFactor::TwoFactor(Database& db, AuthManager& auth, Clock clock)
    : db_(db), auth_(auth), clock_(clock ? std::move(clock) : Clock([] { return orvane::now_ms(); })) {}

int64_t TwoFactor::now_ms() const { return clock_(); }

int64_t TwoFactor::now_s() const { return clock_() / 1000; }

bool TwoFactor::enabled(uint32_t user_id) {
    return auth_.get_user_setting(user_id, ENABLED_KEY, "") == "1" &&
           !auth_.get_user_setting(user_id, SECRET_KEY, "").empty();
}

bool TwoFactor::check_code(uint32_t user_id, uint32_t code, int64_t now_s, const std::string& secret_key) {
    std::string secret = auth_.get_user_setting(user_id, secret_key, "");
    if (secret.empty()) return false;
    std::vector<uint8_t> key = crypto::base32_decode(secret);
    const int64_t step = crypto::match_totp_step(key, code, now_s, crypto::TOTP_PERIOD, crypto::TOTP_DIGITS);
    crypto::secure_wipe(key);
    crypto::secure_wipe(secret);
    if (step < 0) return false;

    // One guard value serves both the pending and the active secret; an empty value means no step
    // was recorded yet, and a step equal to or earlier than the stored one is refused, so a code
    // once accepted, or an older one, never counts again.
    const std::string last = auth_.get_user_setting(user_id, LAST_STEP_KEY, "");
    if (!last.empty() && leading_number(last) >= step) return false;
    // An unrecorded step could be replayed, so the code only counts once stored.
    return auth_.set_user_setting(user_id, LAST_STEP_KEY, std::to_string(step));
}

std::vector<std::string> TwoFactor::enable_pending(uint32_t user_id) {
    Transaction tx(db_);
    if (!tx.active()) return {};
    std::string secret = auth_.get_user_setting(user_id, PENDING_SECRET_KEY, "");
    // Copies the pending secret into the active key, turns codes on and clears the pending key; &&
    // stops at the first failed write, and nothing is committed then.
    const bool stored = auth_.set_user_setting(user_id, SECRET_KEY, secret) &&
                        auth_.set_user_setting(user_id, ENABLED_KEY, "1") &&
                        auth_.set_user_setting(user_id, PENDING_SECRET_KEY, "");
    crypto::secure_wipe(secret);
    if (!stored) return {};
    std::vector<std::string> codes = store_new_codes(user_id);
    // The commit runs only after the recovery codes were written, so secret, flag and codes land
    // together.
    if (codes.empty() || !tx.commit()) return {};
    return codes;
}

std::vector<std::string> TwoFactor::store_new_codes(uint32_t user_id) {
    std::vector<std::string> codes;
    std::vector<std::string> hashes;
    for (size_t i = 0; i < RECOVERY_CODE_COUNT; ++i) {
        std::array<uint8_t, NORMALIZED_CODE_LENGTH> bytes{};
        crypto::random_bytes(bytes.data(), bytes.size());
        std::string code;
        // Ten symbols with a dash before the sixth, as in "abcde-fghjk"; the hash is taken over
        // the normalized form, so the dash and letter case do not matter when the code is typed
        // back.
        for (size_t k = 0; k < bytes.size(); ++k) {
            if (k == 5) code += '-';
            code += RECOVERY_ALPHABET[bytes[k] & 0x1F];
        }
        crypto::secure_wipe(bytes.data(), bytes.size());
        hashes.push_back(code_hash(user_id, normalize_code(code)));
        codes.push_back(std::move(code));
    }
    Transaction tx(db_);
    const bool stored = tx.active() && auth_.set_user_setting(user_id, RECOVERY_KEY, join(hashes)) &&
                        auth_.set_user_setting(user_id, RECOVERY_LEFT_KEY, std::to_string(hashes.size())) &&
                        tx.commit();
    // On a failed write the plain codes are wiped and nothing is returned, so no unstored code
    // reaches the member.
    if (!stored) {
        for (std::string& c : codes) crypto::secure_wipe(c);
        return {};
    }
    return codes;
}

bool TwoFactor::use_recovery_code(uint32_t user_id, const std::string& code) {
    const std::string normalized = normalize_code(code);
    // Anything whose normalized form is not ten symbols is refused before hashing.
    if (normalized.size() != NORMALIZED_CODE_LENGTH) return false;
    const std::string hash = code_hash(user_id, normalized);
    std::vector<std::string> hashes = split(auth_.get_user_setting(user_id, RECOVERY_KEY, ""));

    // Every stored hash is compared, so the time does not tell which matched.
    size_t match = hashes.size();
    // The loop keeps running after a hit; match ends as the last matching index, or hashes.size()
    // when none matched.
    for (size_t i = 0; i < hashes.size(); ++i)
        if (crypto::constant_time_compare(hash, hashes[i])) match = i;
    if (match == hashes.size()) return false;

    // Removing the hash makes the code single-use; the shortened list and its count are written
    // back in one transaction.
    hashes.erase(hashes.begin() + static_cast<std::ptrdiff_t>(match));
    Transaction tx(db_);
    return tx.active() && auth_.set_user_setting(user_id, RECOVERY_KEY, join(hashes)) &&
           auth_.set_user_setting(user_id, RECOVERY_LEFT_KEY, std::to_string(hashes.size())) && tx.commit();
}

unsigned TwoFactor::recovery_codes_left(uint32_t user_id) {
    // Counts the stored hashes, not the recovery_left setting.
    return static_cast<unsigned>(split(auth_.get_user_setting(user_id, RECOVERY_KEY, "")).size());
}

std::string TwoFactor::normalize_code(std::string_view code) {
    std::string out;
    for (char c : code) {
        const auto u = static_cast<unsigned char>(c);
        // Non-ASCII bytes are skipped before isalnum, which then only sees plain ASCII values.
        if (u >= 0x80 || !std::isalnum(u)) continue;
        char lower = static_cast<char>(std::tolower(u));
        // The alphabet lacks i, l and o, so these misreadings map onto the digits they resemble:
        // "Ab1cD-eFgHo" becomes "ab1cdefgh0".
        if (lower == 'i' || lower == 'l') lower = '1';
        if (lower == 'o') lower = '0';
        out += lower;
    }
    return out;
}

std::string TwoFactor::code_hash(uint32_t user_id, const std::string& normalized) {
    // User 7 and code "ab1cdefgh0" hash the text "orvane-rcode|7|ab1cdefgh0", so one code yields
    // different hashes for different users.
    return crypto::sha256_hex(std::string(RECOVERY_LABEL) + std::to_string(user_id) + "|" + normalized);
}

bool TwoFactor::disable(uint32_t user_id) {
    Transaction tx(db_);
    if (!tx.active()) return false;
    bool stored = auth_.set_user_setting(user_id, ENABLED_KEY, "0");
    for (const char* key : {SECRET_KEY, PENDING_SECRET_KEY, LAST_STEP_KEY, RECOVERY_KEY, RECOVERY_LEFT_KEY})
        stored = stored && auth_.set_user_setting(user_id, key, "");
    // Revocation keeps no device (keep id 0) and the commit comes last; any failed step leaves the
    // transaction uncommitted.
    return stored && revoke_all_devices_checked(user_id, 0) && tx.commit();
}

}  // namespace orvane::server
