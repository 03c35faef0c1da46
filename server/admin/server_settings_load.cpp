// Start-up steps that lay the stored settings over the configuration.
#include <cstdio>
#include <string>

#include "server/config/runtime_settings.h"
#include "server/config/config_values.h"
#include "server/db/database.h"
#include "server/core/orvane_server.h"
#include "server/media/media_store.h"
#include "server/voice/voice_router.h"

namespace orvane::server {

void OrvaneServer::load_config_from_db() {
    {
        auto stmt = db->prepare("SELECT key, value FROM server_settings");
        if (!stmt.valid()) return;
        while (stmt.step()) {
            const std::string key = stmt.col_text(0);
            if (config.cli_overrides.contains(key)) continue;
            // owner_user_id, server_fingerprint and motd are not runtime settings.
            const RuntimeSetting* setting = find_runtime_setting(key);
            if (!setting) continue;
            apply_runtime_setting(*setting, stmt.col_text(1), config);
        }
    }
    if (voice) voice->set_max_video_kbps(config.max_video_bitrate);

    for (const std::string& key : config.cli_overrides) {
        const RuntimeSetting* setting = find_runtime_setting(key);
        if (!setting) continue;
        auto stmt = db->prepare("INSERT OR REPLACE INTO server_settings (key, value) VALUES (?, ?)");
        stmt.bind_text(1, key);
        stmt.bind_text(2, runtime_setting_text(*setting, config));
        (void)stmt.execute();  // the override holds for this run either way
    }
}

void OrvaneServer::load_whitelist_from_db() {
    std::optional<std::string> mode, extensions, max_mb, avatar_kb;
    {
        auto stmt = db->prepare(
            "SELECT key, value FROM server_settings WHERE key IN "
            "('file_whitelist_mode', 'file_whitelist_extensions', 'file_max_size_mb', 'avatar_max_size_kb')");
        while (stmt.step()) {
            const std::string key = stmt.col_text(0);
            std::string value = stmt.col_text(1);
            if (key == "file_whitelist_mode") mode = std::move(value);
            else if (key == "file_whitelist_extensions") extensions = std::move(value);
            else if (key == "file_max_size_mb") max_mb = std::move(value);
            else avatar_kb = std::move(value);
        }
    }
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
    auto stmt = db->prepare("SELECT key, value FROM server_settings WHERE key IN ('server_rules', 'rules_version')");
    while (stmt.step()) {
        if (stmt.col_text(0) == "server_rules") server_rules = stmt.col_text(1);
        else rules_version = config_values::read_u32(stmt.col_text(1));
    }
}

}  // namespace orvane::server
