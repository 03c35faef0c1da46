// Start-up steps that lay the stored settings over the configuration.
#include <cstdio>
#include <string>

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

void OrvaneServer::load_whitelist_from_db() {
    const std::optional<std::string> mode = admin::setting(*db, "file_whitelist_mode");
    const std::optional<std::string> extensions = admin::setting(*db, "file_whitelist_extensions");
    const std::optional<std::string> max_mb = admin::setting(*db, "file_max_size_mb");
    const std::optional<std::string> avatar_kb = admin::setting(*db, "avatar_max_size_kb");
    if (mode) {
        std::vector<std::string> list;
        parse_extensions(extensions.value_or(""), list);
        const uint32_t max_size = config_values::read_max_file_size(max_mb.value_or(""));
        const auto whitelist_mode = config_values::read_whitelist_mode(*mode);
        media->set_whitelist(whitelist_mode, list, max_size);
        std::printf("[Server] Loaded file whitelist from DB: mode=%d, %zu extensions, max=%uMB\n",
                    static_cast<int>(whitelist_mode), list.size(), max_size);
    }
    if (avatar_kb) {
        const uint32_t kb = config_values::read_u32(*avatar_kb);
        if (kb != 0) config.max_avatar_size_kb = kb;
    }
}

void OrvaneServer::load_server_rules() {
    if (auto rules = admin::setting(*db, "server_rules")) server_rules = std::move(*rules);
    if (auto version = admin::setting(*db, "rules_version")) rules_version = config_values::read_u32(*version);
}

}  // namespace orvane::server
