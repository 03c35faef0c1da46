// The settings administrators may change while the server runs, as stored in
// `server_settings`: one table of (stored key, field, how an update applies
// the text), in the order administrators are shown them. Read at start-up,
// written back for the keys given on the command line, and changed by the
// settings update. The rows themselves are read and written by the settings
// store (server/admin/settings_store.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "server/config/server_config.h"

namespace orvane::server {

struct RuntimeSetting {
    const char* key;  // the stored key
    std::variant<std::string ServerConfig::*, bool ServerConfig::*, int32_t ServerConfig::*,
                 uint32_t ServerConfig::*>
        field;
    // Set for the keys whose update text is clamped to 0..max and rewritten
    // as the clamped number; other numbers keep the text as sent.
    std::optional<uint32_t> clamp_max = std::nullopt;
};

std::span<const RuntimeSetting> runtime_settings();
const RuntimeSetting* find_runtime_setting(std::string_view key);

// Booleans true for "true" or "1"; numbers in decimal, saturated to the
// field's range.
void apply_runtime_setting(const RuntimeSetting& setting, std::string_view value, ServerConfig& config);
// Booleans as "true"/"false"; numbers in decimal.
std::string runtime_setting_text(const RuntimeSetting& setting, const ServerConfig& config);

// The text an update stores for `value`: the clamped number for a clamped
// key, "true"/"false" for `lockdown` (whose stored text is always one of the
// two), else the text as sent.
std::string runtime_setting_update_text(const RuntimeSetting& setting, std::string_view value);

}  // namespace orvane::server
