/*
 * Holds the one table of settings administrators may change and three conversions around it:
 * request text into a ServerConfig field, the field back into text, and the text an update stores.
 * Each row pairs a stored key with a pointer to a ServerConfig member. The variant alternative
 * that pointer lands in decides how text is read or printed, so a new setting needs only a row
 * whose member has one of the four types. A row's optional third value turns on update clamping.
 */
#include "server/config/runtime_settings.h"

#include <algorithm>
#include <array>

#include "server/config/config_values.h"

namespace orvane::server {

namespace {

using C = ServerConfig;

// The size 18 must match the number of rows. Rows with a third value store their updates clamped
// to 0..that value; for example, lockdown_slowmode_sec sent as "99999" is stored as "21600".
const std::array<RuntimeSetting, 18> SETTINGS{{
    {"server_name", &C::server_name},
    {"server_password", &C::server_password},
    {"require_approval", &C::require_approval},
    {"gif_auto_index", &C::gif_auto_index},
    {"max_users", &C::max_users},
    {"message_edit_window_sec", &C::message_edit_window_sec},
    {"max_avatar_size_kb", &C::max_avatar_size_kb},
    {"max_voice_bitrate_kbps", &C::max_voice_bitrate},
    {"max_video_bitrate_kbps", &C::max_video_bitrate},
    {"message_retention_days", &C::message_retention_days},
    {"thread_expiry_hours", &C::thread_expiry_hours},
    {"max_threads_per_channel", &C::max_threads_per_channel},
    {"lockdown", &C::lockdown},
    {"lockdown_slowmode_sec", &C::lockdown_slowmode_sec, 21600},
    {"lockdown_new_member_hours", &C::lockdown_new_member_hours, 720},
    {"min_account_age_min", &C::min_account_age_min, 43200},
    {"auto_role_id", &C::auto_role_id, UINT32_MAX},
    {"user_storage_quota_mb", &C::user_storage_quota_mb, 10000000},
}};

}  // namespace

std::span<const RuntimeSetting> runtime_settings() { return SETTINGS; }

// Linear scan with an exact, case-sensitive byte comparison; an unknown key gives nullptr.
const RuntimeSetting* find_runtime_setting(std::string_view key) {
    for (const auto& s : SETTINGS)
        if (key == s.key) return &s;
    return nullptr;
}

// The lambda is instantiated once per variant alternative, and if constexpr keeps only that type's
// conversion. Only exactly "true" or "1" set a bool, so "TRUE" or "yes" give false. clamp_max is
// not applied here: "-5" on a uint32 field reads as 0 through read_u32, and an int32 field
// saturates at its own limits.
void apply_runtime_setting(const RuntimeSetting& setting, std::string_view value, ServerConfig& config) {
    std::visit(
        [&](auto member) {
            using T = std::remove_reference_t<decltype(config.*member)>;
            if constexpr (std::is_same_v<T, std::string>) config.*member = std::string(value);
            else if constexpr (std::is_same_v<T, bool>) config.*member = value == "true" || value == "1";
            else if constexpr (std::is_same_v<T, int32_t>) config.*member = config_values::read_i32(value);
            else config.*member = config_values::read_u32(value);
        },
        setting.field);
}

// A clamped key always stores a number. "-3" becomes "0", text without digits becomes "0", and
// "99999999999" for auto_role_id becomes "4294967295". Unclamped keys other than lockdown keep the
// text as sent, even when it is not a number.
std::string runtime_setting_update_text(const RuntimeSetting& setting, std::string_view value) {
    if (setting.clamp_max) {
        const int64_t n = config_values::read_integer(value);
        return std::to_string(std::clamp<int64_t>(n, 0, *setting.clamp_max));
    }
    if (std::string_view(setting.key) == "lockdown") return value == "true" || value == "1" ? "true" : "false";
    return std::string(value);
}

// remove_cvref_t strips both the const and the reference that a const config gives the member
// access. Both integer types print through to_string in plain decimal.
std::string runtime_setting_text(const RuntimeSetting& setting, const ServerConfig& config) {
    return std::visit(
        [&](auto member) -> std::string {
            using T = std::remove_cvref_t<decltype(config.*member)>;
            if constexpr (std::is_same_v<T, std::string>) return config.*member;
            else if constexpr (std::is_same_v<T, bool>) return config.*member ? "true" : "false";
            else return std::to_string(config.*member);
        },
        setting.field);
}

}  // namespace orvane::server
