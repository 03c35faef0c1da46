// Trusted devices: tokens handed out after a passed second factor that let a
// member skip it at the next logins until they expire. Only the token's hash
// is stored.
#include <array>

#include "common/crypto/hash.h"
#include "common/crypto/random.h"
#include "common/crypto/wipe.h"
#include "server/auth/two_factor.h"
#include "server/db/database.h"

namespace orvane::server {

// Makes a token from DEVICE_TOKEN_LENGTH / 2 random bytes written as hex, stores only its SHA-256
// hex, and returns the plain token to the caller this one time. Any prepare or insert failure
// returns an empty string and leaves *device_id unchanged.
std::string TwoFactor::issue_device(uint32_t user_id, bool remember, const std::string& address, int64_t now,
                                    uint64_t* device_id) {
    // Each byte becomes two hex digits, so the token comes out exactly DEVICE_TOKEN_LENGTH
    // characters long, the length check_device insists on.
    std::array<uint8_t, DEVICE_TOKEN_LENGTH / 2> bytes{};
    crypto::random_bytes(bytes.data(), bytes.size());
    std::string token = crypto::bytes_to_hex(bytes.data(), bytes.size());
    // Only the raw bytes are wiped; the returned hex string still carries the token.
    crypto::secure_wipe(bytes.data(), bytes.size());

    auto stmt = db_.prepare(
        "INSERT INTO trusted_devices (user_id, token_hash, address, trusted, created_at, last_used_at, expires_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)");
    if (!stmt.valid()) return "";
    stmt.bind_int64(1, user_id);
    stmt.bind_text(2, crypto::sha256_hex(token));
    stmt.bind_text(3, address);
    // The remember choice is kept in the trusted column, which devices() reports back.
    stmt.bind_int(4, remember ? 1 : 0);
    stmt.bind_int64(5, now);
    stmt.bind_int64(6, now);
    // The expiry is fixed here and never moved later; remember picks the longer lifetime, and
    // created_at and last_used_at both start at now.
    stmt.bind_int64(7, now + (remember ? REMEMBERED_DEVICE_MS : SHORT_DEVICE_MS));
    if (!stmt.execute()) return "";
    // A null device_id is accepted; the id is written only after the insert succeeded.
    if (device_id) *device_id = static_cast<uint64_t>(stmt.last_insert_id());
    return token;
}

// Returns the device's row id when the token is valid for this user, and 0 for every refusal.
uint64_t TwoFactor::check_device(uint32_t user_id, const std::string& token, int64_t now) {
    // A token of any other length cannot match a stored hash, so it is refused without hashing or
    // touching the database.
    if (token.size() != DEVICE_TOKEN_LENGTH) return 0;
    int64_t id = 0;
    int64_t expires_at = 0;
    {
        auto find = db_.prepare("SELECT id, expires_at FROM trusted_devices WHERE user_id = ? AND token_hash = ?");
        if (!find.valid()) return 0;
        find.bind_int64(1, user_id);
        find.bind_text(2, crypto::sha256_hex(token));
        // No row means an unknown token or one issued to another user, since user_id is part of
        // the match.
        if (!find.step()) return 0;
        id = find.col_int64(0);
        expires_at = find.col_int64(1);
    }
    // Expiry is inclusive: at now == expires_at the device is already refused, the same boundary
    // the purge in devices() uses.
    if (now >= expires_at) {
        auto drop = db_.prepare("DELETE FROM trusted_devices WHERE id = ?");
        if (drop.valid()) {
            drop.bind_int64(1, id);
            (void)drop.execute();  // a row left behind stays refused by its expiry
        }
        return 0;
    }
    // Use moves only last_used_at: a lifetime that grew with use would let a
    // device skip the second factor forever.
    auto touch = db_.prepare("UPDATE trusted_devices SET last_used_at = ? WHERE id = ?");
    if (touch.valid()) {
        touch.bind_int64(1, now);
        touch.bind_int64(2, id);
        (void)touch.execute();  // only the shown last-use time goes stale
    }
    // The id is returned even when the last-use update failed.
    return static_cast<uint64_t>(id);
}

// Deletes the user's expired rows first, then lists the rest, most recently used first, with the
// newer id first on ties.
std::vector<TwoFactor::TrustedDevice> TwoFactor::devices(uint32_t user_id, int64_t now) {
    {
        auto purge = db_.prepare("DELETE FROM trusted_devices WHERE user_id = ? AND expires_at <= ?");
        if (purge.valid()) {
            purge.bind_int64(1, user_id);
            purge.bind_int64(2, now);
            (void)purge.execute();  // an expired row shown is still refused by check_device
        }
    }
    std::vector<TrustedDevice> out;
    auto list = db_.prepare(
        "SELECT id, address, created_at, last_used_at, expires_at, trusted FROM trusted_devices WHERE user_id = ? "
        "ORDER BY last_used_at DESC, id DESC");
    if (!list.valid()) return out;
    list.bind_int64(1, user_id);
    while (list.step()) {
        // Fields are filled by position, so this order must match TrustedDevice's member order and
        // the SELECT's column order.
        out.push_back({list.col_u64(0), list.col_text(1), list.col_int64(2),
                       list.col_int64(3), list.col_int64(4), list.col_int(5) != 0});
    }
    return out;
}

// The user_id condition means a device id belonging to another user deletes nothing.
bool TwoFactor::revoke_device(uint32_t user_id, uint64_t device_id) {
    auto stmt = db_.prepare("DELETE FROM trusted_devices WHERE id = ? AND user_id = ?");
    if (!stmt.valid()) return false;
    stmt.bind_int64(1, static_cast<int64_t>(device_id));
    stmt.bind_int64(2, user_id);
    return stmt.execute();
}

// Same deletion with the result thrown away.
void TwoFactor::revoke_all_devices(uint32_t user_id, uint64_t keep_id) { revoke_all_devices_checked(user_id, keep_id); }

// Deletes every device of the user except keep_id; a keep_id that matches none of the user's rows
// removes them all.
bool TwoFactor::revoke_all_devices_checked(uint32_t user_id, uint64_t keep_id) {
    auto stmt = db_.prepare("DELETE FROM trusted_devices WHERE user_id = ? AND id != ?");
    if (!stmt.valid()) return false;
    stmt.bind_int64(1, user_id);
    stmt.bind_int64(2, static_cast<int64_t>(keep_id));
    return stmt.execute();
}

}  // namespace orvane::server
