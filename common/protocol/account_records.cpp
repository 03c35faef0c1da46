/*
 * Gives each account record its codec by listing its fields in wire order. list<uint32_t, N>
 * carries a u32 count bounded by N (32 codes, 1000 devices), and bits() folds trusted and current
 * into one flags field.
 */
#include "common/protocol/account_records.h"

namespace orvane {

// Each LoginRecord is also an element of AccountActivityResponse's history.
ORVANE_RECORD(LoginRecord, f(&R::at), f(&R::address), f(&R::success))

ORVANE_RECORD(AccountActivityResponse, f(&R::previous_seen_at), f(&R::previous_ip), f(&R::failed_logins_since),
              f(&R::last_failed_login_at), f(&R::login_history_enabled), f(&R::history))

ORVANE_RECORD(LoginHistorySet, f(&R::enabled))

ORVANE_RECORD(SessionReplaced, f(&R::replaced_at), f(&R::new_address))

ORVANE_RECORD(TotpRecoveryRegenerate, f(&R::code))

ORVANE_RECORD(TotpRecoveryCodes, f(&R::success), f(&R::message), list<uint32_t, 32>(&R::codes))

ORVANE_RECORD(TrustedDevice, f(&R::id), f(&R::address), f(&R::created_at), f(&R::last_used_at), f(&R::expires_at),
              bits(&R::trusted, &R::current))

ORVANE_RECORD(TrustedDevicesResponse, list<uint32_t, 1000>(&R::devices))

ORVANE_RECORD(TrustedDeviceRevoke, f(&R::device_id))

}  // namespace orvane
