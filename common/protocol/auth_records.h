// Records of block 0x01: the greeting, login and registration, the second-factor
// challenge, two-factor enrolment and removal, the capability notice, push-device
// registration, per-channel notification modes and the password change.
// Only AuthRegisterRequest and AuthRegisterResponse have optional tails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/packet.h"
#include "common/protocol/record_codec.h"
#include "common/session_token.h"

namespace orvane {

// 0x0111 from the server: the first frame on every connection.
struct ServerHello {
    uint8_t protocol_version = PROTOCOL_VERSION;
    std::string auth_salt;
};
ORVANE_DECLARE_RECORD(ServerHello);

struct AuthLoginRequest {
    std::string username;
    std::string credential;       // derived from the password and the auth salt
    std::string legacy_password;  // only for accounts with a legacy hash
    std::string device_token;     // trusted-device token; empty when none
};
ORVANE_DECLARE_RECORD(AuthLoginRequest);

struct AuthLoginResponse {
    bool success = false;
    SessionToken session_token;  // zero on failure
    uint32_t user_id = 0;
    std::string username;
    std::string error;  // empty on success
    std::string server_name;
    std::string server_fingerprint;
    uint32_t message_edit_window_sec = 0;
    bool upgrade_required = false;
};
ORVANE_DECLARE_RECORD(AuthLoginResponse);

struct AuthRegisterRequest {
    std::string username;
    std::string credential;
    std::string server_password;  // optional; a cut value reads as empty
};
ORVANE_DECLARE_RECORD(AuthRegisterRequest);

struct AuthRegisterResponse {
    bool success = false;
    std::string message;
    bool server_password_required = false;  // optional
};
ORVANE_DECLARE_RECORD(AuthRegisterResponse);

struct Auth2faRequired {
    SessionToken pending_token;
};
ORVANE_DECLARE_RECORD(Auth2faRequired);

struct Auth2faVerify {
    SessionToken pending_token;
    uint32_t code = 0;
    std::string recovery_code;  // empty when the one-time code is used
    bool remember = false;
};
ORVANE_DECLARE_RECORD(Auth2faVerify);

// The first eight fields of AuthLoginResponse, then the second-factor outcome.
struct Auth2faResult {
    bool success = false;
    SessionToken session_token;
    uint32_t user_id = 0;
    std::string username;
    std::string error;
    std::string server_name;
    std::string server_fingerprint;
    uint32_t message_edit_window_sec = 0;
    std::string device_token;  // empty on failure
    bool remember = false;
    uint32_t recovery_codes_left = 0;
    uint32_t tries_left = 0;
    uint32_t lock_seconds = 0;  // 0 when not locked
};
ORVANE_DECLARE_RECORD(Auth2faResult);

struct TotpSetupResponse {
    std::string secret;       // base32; empty on error
    std::string otpauth_uri;  // or the error text when secret is empty
};
ORVANE_DECLARE_RECORD(TotpSetupResponse);

struct TotpConfirm {
    uint32_t code = 0;
};
ORVANE_DECLARE_RECORD(TotpConfirm);

struct TotpConfirmResponse {
    bool success = false;
    std::string message;
    std::vector<std::string> recovery_codes;  // u32 count, at most MAX_RECOVERY_CODES on reading
};
ORVANE_DECLARE_RECORD(TotpConfirmResponse);

struct TotpDisable {
    uint32_t code = 0;
    std::string credential;
};
ORVANE_DECLARE_RECORD(TotpDisable);

struct TotpDisableResponse {
    bool success = false;
    std::string message;
};
ORVANE_DECLARE_RECORD(TotpDisableResponse);

struct TotpAdminReset {
    uint32_t user_id = 0;
};
ORVANE_DECLARE_RECORD(TotpAdminReset);

struct TotpAdminResetResponse {
    bool success = false;
    std::string message;
};
ORVANE_DECLARE_RECORD(TotpAdminResetResponse);

// Bit 0 of `capabilities`: push notifications through the relay are available.
inline constexpr uint32_t CAPABILITY_RELAY_PUSH = 1u << 0;

struct ServerCapabilities {
    uint32_t capabilities = 0;
    std::string push_bundle_id;  // only with CAPABILITY_RELAY_PUSH
};
ORVANE_DECLARE_RECORD(ServerCapabilities);

// 0x0111 from the client (the same id as ServerHello the other way).
struct PushDeviceRegister {
    std::string device_token;  // 1 to 256 hex characters
    std::string platform;
    std::string env;  // "prod" or "sandbox"
    std::string bundle_id;
};
ORVANE_DECLARE_RECORD(PushDeviceRegister);

struct PushDeviceRegisterAck {
    bool success = false;
    std::string message;
};
ORVANE_DECLARE_RECORD(PushDeviceRegisterAck);

struct PushDeviceUnregister {
    std::string device_token;
};
ORVANE_DECLARE_RECORD(PushDeviceUnregister);

// A user's notification mode for one channel: "all", "mentions_only" or "none".
struct UserChannelMute {
    uint32_t channel_id = 0;
    std::string mode;
};
ORVANE_DECLARE_RECORD(UserChannelMute);

struct UserMutesSync {
    std::vector<UserChannelMute> mutes;
};
ORVANE_DECLARE_RECORD(UserMutesSync);

// Relayed both ways with the same bytes as UserChannelMute.
struct UserMuteSet {
    uint32_t channel_id = 0;
    std::string mode;
};
ORVANE_DECLARE_RECORD(UserMuteSet);

struct PasswordChangeRequest {
    std::string current_credential;
    std::string new_credential;
    uint32_t code = 0;  // required when two-factor authentication is on
};
ORVANE_DECLARE_RECORD(PasswordChangeRequest);

struct PasswordChangeResponse {
    bool success = false;
    std::string message;
};
ORVANE_DECLARE_RECORD(PasswordChangeResponse);

}  // namespace orvane
