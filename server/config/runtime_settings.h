// The settings administrators may change while the server runs, as stored in
// `server_settings`: one table of (stored key, field), read at start-up and
// written back for the keys given on the command line. The rows themselves are
// read and written by the settings store (server/admin/settings_store.h).
#pragma once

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
};

std::span<const RuntimeSetting> runtime_settings();
const RuntimeSetting* find_runtime_setting(std::string_view key);

// Booleans true for "true" or "1"; numbers in decimal.
void apply_runtime_setting(const RuntimeSetting& setting, std::string_view value, ServerConfig& config);
// Booleans as "true"/"false"; numbers in decimal.
std::string runtime_setting_text(const RuntimeSetting& setting, const ServerConfig& config);

}  // namespace orvane::server
