// Every setting of the server with its built-in default. At start the
// configuration file (config_file.h), then the command line (command_line.h)
// change them.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/server_theme_color.h"
#include "server/core/rate_limit_config.h"

namespace orvane::server {

inline constexpr uint16_t DEFAULT_TCP_PORT = 7770;
inline constexpr uint16_t DEFAULT_UDP_PORT = 7771;
inline constexpr const char* DEFAULT_CONFIG_PATH = "orvane_server.ini";
inline constexpr const char* DEFAULT_DB_PATH = "orvane.db";

struct ServerConfig {
    enum class FileWhitelistMode : uint8_t { All = 0, Safe = 1, Custom = 2 };

    std::string server_name = "Mivra Server";
    uint16_t tcp_port = DEFAULT_TCP_PORT;
    uint16_t udp_port = DEFAULT_UDP_PORT;
    std::string db_path = DEFAULT_DB_PATH;
    std::string media_dir = "media_storage";
    int32_t max_users = 100;       // reported by the status probe, not enforced
    int32_t worker_threads = 2;    // kept for the file format; the pools have fixed sizes
    int32_t max_conns_per_ip = 10; // at least 1
    RateLimitConfig rl_login{0.5, 5};
    RateLimitConfig rl_register{0.1, 3};
    RateLimitConfig rl_message{5, 10};
    RateLimitConfig rl_media{0.5, 3};
    RateLimitConfig rl_friend{1, 5};
    RateLimitConfig rl_join{2, 5};
    RateLimitConfig rl_dm_create{1, 5};
    RateLimitConfig rl_soundboard_play{0.5, 3};
    RateLimitConfig rl_status_probe{0.2, 3};
    RateLimitConfig rl_totp_setup{0.083, 5};
    RateLimitConfig rl_typing{1, 5};
    RateLimitConfig rl_link_preview{2, 20};
    RateLimitConfig rl_message_peek{5, 30};
    RateLimitConfig rl_video_ctrl{4, 20};
    RateLimitConfig rl_p2p_signal{20, 200};
    RateLimitConfig rl_p2p_turn{0.2, 6};
    RateLimitConfig rl_report{0.1, 5};
    RateLimitConfig rl_webhook{1, 5};
    RateLimitConfig rl_slash{1, 5};
    RateLimitConfig rl_voice_invite{0.2, 5};
    RateLimitConfig rl_account_secret{0.05, 5};
    RateLimitConfig rl_reaction{5, 20};
    RateLimitConfig rl_dm{5, 10};
    RateLimitConfig rl_channel_create{0.2, 10};
    RateLimitConfig rl_status{0.5, 5};
    RateLimitConfig rl_profile{0.2, 5};
    RateLimitConfig rl_voice_state{4, 20};
    RateLimitConfig rl_rules{0.2, 10};
    RateLimitConfig rl_moderation{1, 30};
    RateLimitConfig rl_member_list{5, 30};
    // Bytes a member's requests make the server send to others (a post's frame
    // times its audience): 64 MiB/s, burst 256 MiB.
    RateLimitConfig rl_fanout_bytes{64.0 * 1024 * 1024, 256.0 * 1024 * 1024};
    int32_t message_edit_window_sec = 900;  // 0 = unlimited
    FileWhitelistMode file_whitelist_mode = FileWhitelistMode::All;
    std::vector<std::string> allowed_extensions;  // each with its leading "."
    uint32_t max_file_size_mb = 100;              // never 0
    uint32_t max_avatar_size_kb = 256;
    uint32_t max_voice_bitrate = 128;   // kbit/s
    uint32_t max_video_bitrate = 6000;  // kbit/s, 0 = no limit
    int32_t thread_expiry_hours = 168;  // 0 = never
    int32_t thread_sweep_interval_sec = 300;
    int32_t max_threads_per_channel = 50;
    int32_t scheduled_sweep_interval_ms = 30000;
    int32_t message_retention_days = 0;  // 0 = keep
    int32_t retention_sweep_interval_sec = 3600;
    std::string server_password;  // empty = registration needs none
    bool require_approval = false;
    bool gif_auto_index = true;
    bool lockdown = false;
    uint32_t lockdown_slowmode_sec = 30;
    uint32_t lockdown_new_member_hours = 24;
    uint32_t min_account_age_min = 0;
    uint32_t auto_role_id = 0;           // 0 = none
    uint32_t user_storage_quota_mb = 0;  // 0 = none
    std::string theme_name;
    std::vector<ServerThemeColor> theme_colors;  // in file order
    std::string server_fingerprint;              // filled during start-up
    // Runtime setting keys (as stored in server_settings) given on the command
    // line; start-up writes their values back to the database.
    std::set<std::string> cli_overrides;
    bool tls_enabled = true;
    bool allow_plaintext = false;
    std::string tls_cert = "server.crt";
    std::string tls_key = "server.key";
    uint16_t webhook_port = 0;  // 0 = off
    bool outgoing_webhook_allow_private = false;
    // The operator's page named in the link-preview user agent, so a site
    // owner can find out who fetches; empty = none named.
    std::string link_preview_contact_url;
    // The video sites whose previews come from their oEmbed endpoints: the
    // domains are matched in page URLs, the endpoints are host[:port] asked
    // over https. Empty turns a site off.
    std::string oembed_a_domain = "youtube.com";
    std::string oembed_a_short_domain = "youtu.be";
    std::string oembed_a_endpoint = "www.youtube.com";
    std::string oembed_b_domain = "vimeo.com";
    std::string oembed_b_endpoint = "vimeo.com";
    bool p2p_enabled = true;
    int32_t p2p_port = -1;  // -1 = tcp_port + 2, 0 = none; always in -1..65535
    std::string p2p_external_address;
    bool p2p_relay = false;
    bool p2p_relay_allow_private = false;  // relay to LAN and own addresses too
    uint16_t p2p_relay_port_min = 0;  // both 0 = no range
    uint16_t p2p_relay_port_max = 0;
    int32_t p2p_max_relays = 16;  // at least 1
    bool p2p_public_stun_fallback = false;
    std::string p2p_public_stun = "stun:stun.l.google.com:19302,stun:stun1.l.google.com:19302";
    bool push_enabled = false;
    std::string push_relay_url;
    std::string push_relay_secret;
    std::string push_bundle_id;

    bool operator==(const ServerConfig&) const = default;
};

}  // namespace orvane::server
