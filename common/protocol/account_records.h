// Records of a member's own account: activity and login history (0x1540-0x1543),
// recovery codes and trusted devices (0x15B0-0x15B4). Times are ms since the epoch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/protocol/record_codec.h"

namespace orvane {

struct LoginRecord {
    int64_t at = 0;
    std::string address;
    bool success = false;
};
ORVANE_DECLARE_RECORD(LoginRecord);

struct AccountActivityResponse {
    int64_t previous_seen_at = 0;  // 0 when unknown
    std::string previous_ip;
    uint32_t failed_logins_since = 0;
    int64_t last_failed_login_at = 0;  // 0 = none
    bool login_history_enabled = false;
    std::vector<LoginRecord> history;  // newest first, at most 50
};
ORVANE_DECLARE_RECORD(AccountActivityResponse);

// false stops the history and deletes the stored one.
struct LoginHistorySet {
    bool enabled = false;
};
ORVANE_DECLARE_RECORD(LoginHistorySet);

// To the older session just before a new login of the same account replaces it.
struct SessionReplaced {
    int64_t replaced_at = 0;
    std::string new_address;  // dotted IPv4
};
ORVANE_DECLARE_RECORD(SessionReplaced);

struct TotpRecoveryRegenerate {
    uint32_t code = 0;  // a current one-time code as a number
};
ORVANE_DECLARE_RECORD(TotpRecoveryRegenerate);

struct TotpRecoveryCodes {
    bool success = false;
    std::string message;
    std::vector<std::string> codes;  // u32 count, at most 32
};
ORVANE_DECLARE_RECORD(TotpRecoveryCodes);

// `flags` on the wire: bit 0 trusted (skips the second factor), bit 1 the
// receiving session's own device.
struct TrustedDevice {
    uint64_t id = 0;
    std::string address;
    int64_t created_at = 0;
    int64_t last_used_at = 0;
    int64_t expires_at = 0;
    bool trusted = false;
    bool current = false;
};
ORVANE_DECLARE_RECORD(TrustedDevice);

struct TrustedDevicesResponse {
    std::vector<TrustedDevice> devices;  // u32 count, at most 1000, most recently used first
};
ORVANE_DECLARE_RECORD(TrustedDevicesResponse);

struct TrustedDeviceRevoke {
    uint64_t device_id = 0;  // 0 revokes every device of the caller
};
ORVANE_DECLARE_RECORD(TrustedDeviceRevoke);

}  // namespace orvane
