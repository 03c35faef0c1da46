// Two-factor authentication state of every account: the one-time-code secrets
// (active and pending), the replay guard, the recovery codes and the trusted
// devices that may skip the second factor at login.
//
// Contract:
// - Holds no state of its own. Secrets and codes live in the account's
//   `user_settings` rows (through AuthManager), devices in `trusted_devices`.
//   Plain recovery codes and device tokens exist only in the results handed to
//   the caller; only their SHA-256 hashes are stored.
// - Code times are whole seconds, device times milliseconds (both since the
//   epoch). `now_ms`/`now_s` read the injected clock, so handlers and tests
//   share one notion of "now".
// - Writes that belong together run in one transaction. A result that stands
//   for stored state (accepted code, used recovery code, new codes, disable)
//   is only given once that state was stored: a failed write reads as refusal,
//   an empty code list or false.
// - Main thread only; no lock of its own. Prints nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/server_fwd.h"

namespace orvane::server {

class TwoFactor {
public:
    using Clock = std::function<int64_t()>;  // wall-clock ms since the epoch

    // One row of `trusted_devices` as a member sees it.
    struct TrustedDevice {
        uint64_t id = 0;
        std::string address;
        int64_t created_at = 0;  // ms
        int64_t last_used_at = 0;
        int64_t expires_at = 0;
        bool trusted = false;  // the member asked to remember it
    };

    // Setting keys.
    static constexpr const char* ENABLED_KEY = "totp_enabled";
    static constexpr const char* SECRET_KEY = "totp_secret";
    static constexpr const char* PENDING_SECRET_KEY = "totp_pending_secret";
    static constexpr const char* LAST_STEP_KEY = "totp_last_step";
    static constexpr const char* RECOVERY_KEY = "totp_recovery";
    static constexpr const char* RECOVERY_LEFT_KEY = "totp_recovery_left";

    static constexpr size_t RECOVERY_CODE_COUNT = 10;
    static constexpr size_t NORMALIZED_CODE_LENGTH = 10;
    static constexpr size_t DEVICE_TOKEN_LENGTH = 64;  // hex digits
    // Both lifetimes count from issue, however often the device is used.
    static constexpr int64_t REMEMBERED_DEVICE_MS = 2592000000;  // 30 days
    static constexpr int64_t SHORT_DEVICE_MS = 43200000;         // 12 hours

    TwoFactor(Database& db, AuthManager& auth, Clock clock = {});
    TwoFactor(const TwoFactor&) = delete;
    TwoFactor& operator=(const TwoFactor&) = delete;

    int64_t now_ms() const;
    int64_t now_s() const;

    // On only when `totp_enabled` is exactly "1" and a secret is active.
    bool enabled(uint32_t user_id);

    // Checks `code` against the secret held in `secret_key` (SECRET_KEY or
    // PENDING_SECRET_KEY), one step either side of `now_s`, and accepts it only
    // when its step is later than the last accepted one, which it then stores.
    bool check_code(uint32_t user_id, uint32_t code, int64_t now_s, const std::string& secret_key);

    // Makes the pending secret the active one, turns codes on and returns ten
    // new recovery codes; empty when nothing could be stored.
    std::vector<std::string> enable_pending(uint32_t user_id);
    std::vector<std::string> new_recovery_codes(uint32_t user_id) { return store_new_codes(user_id); }
    // Ten new codes replacing any earlier set; empty when they were not stored.
    std::vector<std::string> store_new_codes(uint32_t user_id);
    // True once the code matched an unused one and that one is used up.
    bool use_recovery_code(uint32_t user_id, const std::string& code);
    unsigned recovery_codes_left(uint32_t user_id);
    // Letters and digits only, lower case, i and l read as 1, o as 0.
    static std::string normalize_code(std::string_view code);
    static std::string code_hash(uint32_t user_id, const std::string& normalized);

    // Everything off: `totp_enabled` "0", the five other keys emptied, every
    // device revoked. False when that was not stored (then nothing changed).
    bool disable(uint32_t user_id);

    // A new device token (64 hex digits), "" when no row was stored; the row id
    // goes to `device_id` when given and the row was stored.
    std::string issue_device(uint32_t user_id, bool remember, const std::string& address, int64_t now,
                             uint64_t* device_id = nullptr);
    // The device id when the token is the member's and has not expired, else 0;
    // an expired row is deleted.
    uint64_t check_device(uint32_t user_id, const std::string& token, int64_t now);
    // Unexpired devices, most recently used first (expired ones are deleted).
    std::vector<TrustedDevice> devices(uint32_t user_id, int64_t now);
    // Whether the statement ran (not whether a row went).
    bool revoke_device(uint32_t user_id, uint64_t device_id);
    // Every device of the member but `keep_id` (0 keeps none).
    void revoke_all_devices(uint32_t user_id, uint64_t keep_id);

private:
    bool revoke_all_devices_checked(uint32_t user_id, uint64_t keep_id);

    Database& db_;
    AuthManager& auth_;
    Clock clock_;
};

}  // namespace orvane::server
