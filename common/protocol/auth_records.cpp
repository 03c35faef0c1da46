/*
 * Binds each block 0x01 record to its wire layout: each ORVANE_RECORD lists the fields in the
 * order they go on the wire, so moving one changes the bytes both peers expect.
 * AuthRegisterRequest marks its last field unchecked, and AuthRegisterResponse puts end_check()
 * before its last field; these are the two optional tails. Auth2faResult lists AuthLoginResponse's
 * first eight fields in the same order before its own. UserChannelMute and UserMuteSet list the
 * same two fields in the same order. Recovery codes carry a u32 count bounded by
 * MAX_RECOVERY_CODES.
 */
#include "common/protocol/auth_records.h"

#include "common/protocol/shared_records.h"

namespace orvane {

// protocol_version is a uint8_t, so PROTOCOL_VERSION (6) must stay below 256 for the greeting to
// carry it whole.
ORVANE_RECORD(ServerHello, f(&R::protocol_version), f(&R::auth_salt))

ORVANE_RECORD(AuthLoginRequest, f(&R::username), f(&R::credential), f(&R::legacy_password), f(&R::device_token))

ORVANE_RECORD(AuthLoginResponse, f(&R::success), f(&R::session_token), f(&R::user_id), f(&R::username),
              f(&R::error), f(&R::server_name), f(&R::server_fingerprint), f(&R::message_edit_window_sec),
              f(&R::upgrade_required))

ORVANE_RECORD(AuthRegisterRequest, f(&R::username), f(&R::credential), unchecked(f(&R::server_password)))

ORVANE_RECORD(AuthRegisterResponse, f(&R::success), f(&R::message), end_check(), f(&R::server_password_required))

ORVANE_RECORD(Auth2faRequired, f(&R::pending_token))

ORVANE_RECORD(Auth2faVerify, f(&R::pending_token), f(&R::code), f(&R::recovery_code), f(&R::remember))

ORVANE_RECORD(Auth2faResult, f(&R::success), f(&R::session_token), f(&R::user_id), f(&R::username), f(&R::error),
              f(&R::server_name), f(&R::server_fingerprint), f(&R::message_edit_window_sec), f(&R::device_token),
              f(&R::remember), f(&R::recovery_codes_left), f(&R::tries_left), f(&R::lock_seconds))

ORVANE_RECORD(TotpSetupResponse, f(&R::secret), f(&R::otpauth_uri))

ORVANE_RECORD(TotpConfirm, f(&R::code))

ORVANE_RECORD(TotpConfirmResponse, f(&R::success), f(&R::message),
              list<uint32_t, MAX_RECOVERY_CODES>(&R::recovery_codes))

ORVANE_RECORD(TotpDisable, f(&R::code), f(&R::credential))

ORVANE_RECORD(TotpDisableResponse, f(&R::success), f(&R::message))

ORVANE_RECORD(TotpAdminReset, f(&R::user_id))

ORVANE_RECORD(TotpAdminResetResponse, f(&R::success), f(&R::message))

ORVANE_RECORD(ServerCapabilities, f(&R::capabilities), f(&R::push_bundle_id))

ORVANE_RECORD(PushDeviceRegister, f(&R::device_token), f(&R::platform), f(&R::env), f(&R::bundle_id))

ORVANE_RECORD(PushDeviceRegisterAck, f(&R::success), f(&R::message))

ORVANE_RECORD(PushDeviceUnregister, f(&R::device_token))

ORVANE_RECORD(UserChannelMute, f(&R::channel_id), f(&R::mode))

ORVANE_RECORD(UserMutesSync, f(&R::mutes))

ORVANE_RECORD(UserMuteSet, f(&R::channel_id), f(&R::mode))

ORVANE_RECORD(PasswordChangeRequest, f(&R::current_credential), f(&R::new_credential), f(&R::code))

ORVANE_RECORD(PasswordChangeResponse, f(&R::success), f(&R::message))

}  // namespace orvane
