// Start-up steps that lay the stored settings over the configuration.
#include <cstdio>
#include <optional>
#include <string>

#include "server/admin/file_whitelist.h"
#include "server/admin/settings_store.h"
#include "server/config/runtime_settings.h"
#include "server/config/config_values.h"
#include "server/core/orvane_server.h"
#include "server/media/media_store.h"
#include "server/voice/voice_router.h"

namespace orvane::server {

void OrvaneServer::load_config_from_db() {
    const auto stored = admin::all_settings(*db);
    if (!stored) return;
    for (const auto& [key, value] : *stored) {
        if (config.cli_overrides.contains(key)) continue;
        // owner_user_id, server_fingerprint and motd are not runtime settings.
        const RuntimeSetting* setting = find_runtime_setting(key);
        if (!setting) continue;
        apply_runtime_setting(*setting, value, config);
    }
    if (voice) voice->set_max_video_kbps(config.max_video_bitrate);

    for (const std::string& key : config.cli_overrides) {
        const RuntimeSetting* setting = find_runtime_setting(key);
        if (!setting) continue;
        // The override holds for this run either way.
        (void)admin::store_setting(*db, key, runtime_setting_text(*setting, config));
    }
}

// The stored whitelist beats the configuration file and the command line.
void OrvaneServer::load_whitelist_from_db() {
    if (const std::optional<std::string> mode = admin::setting(*db, "file_whitelist_mode")) {
        // A number no byte holds would wrap, maybe to All: it becomes a mode
        // the media store does not know, which lets no plain upload through.
        const int32_t number = config_values::read_i32(*mode);
        const auto whitelist_mode =
            static_cast<ServerConfig::FileWhitelistMode>(number >= 0 && number <= 255 ? number : 255);
        const std::vector<std::string> list =
            admin::split_stored_extensions(admin::setting(*db, "file_whitelist_extensions").value_or(""));
        uint32_t max_size = media->whitelist().max_file_size_mb;
        if (const auto max_mb = admin::setting(*db, "file_max_size_mb"))
            max_size = config_values::read_max_file_size(*max_mb);
        media->set_whitelist(whitelist_mode, list, max_size);
        std::printf("[Server] Loaded file whitelist from DB: mode=%d, %zu extensions, max=%uMB\n",
                    static_cast<int>(whitelist_mode), list.size(), max_size);
    }
    if (const std::optional<std::string> avatar_kb = admin::setting(*db, "avatar_max_size_kb")) {
        const uint32_t kb = config_values::read_u32(*avatar_kb);
        if (kb != 0) config.max_avatar_size_kb = kb;
    }
}

void OrvaneServer::load_server_rules() {
    // A setting never stored keeps what the server holds.
    std::optional<std::string> rules = admin::setting(*db, "server_rules");
    const std::optional<std::string> version = admin::setting(*db, "rules_version");
    server_rules.load(rules ? std::move(*rules) : server_rules.text(),
                      version ? config_values::read_u32(*version) : server_rules.version());
}

}  // namespace orvane::server
