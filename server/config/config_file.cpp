// The configuration file: lines of key=value, "#" starts a comment anywhere.
#include "server/config/config_file.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "server/config/config_values.h"
#include "server/core/rate_classes.h"

namespace orvane::server {

namespace {

using namespace config_values;

using Apply = void (*)(ServerConfig&, std::string_view key, std::string_view value);

constexpr std::string_view RATE_PREFIX = "rl_";

// Each template turns a pointer to a ServerConfig member into one plain setter, so KEY_RULES can
// hold one function pointer per key; the key argument is used only by set_port, for its range
// warning.
template <std::string ServerConfig::*M>
void set_text(ServerConfig& c, std::string_view, std::string_view v) { c.*M = std::string(v); }

// Only exactly true or 1 give true; yes, TRUE, an empty value or anything else set the flag false.
template <bool ServerConfig::*M>
void set_flag(ServerConfig& c, std::string_view, std::string_view v) { c.*M = v == "true" || v == "1"; }

template <int32_t ServerConfig::*M>
void set_i32(ServerConfig& c, std::string_view, std::string_view v) { c.*M = read_i32(v); }

template <int32_t ServerConfig::*M>
void set_at_least_one(ServerConfig& c, std::string_view, std::string_view v) {
    const int32_t n = read_i32(v);
    // Values below 1 become 1: 0, -3 and text without a number (read as 0) all store 1.
    c.*M = n < 1 ? 1 : n;
}

template <uint32_t ServerConfig::*M>
void set_u32(ServerConfig& c, std::string_view, std::string_view v) { c.*M = read_u32(v); }

template <uint16_t ServerConfig::*M>
void set_port(ServerConfig& c, std::string_view k, std::string_view v) { c.*M = read_port(k, v); }

// A bad rate or burst would lock a category out for good (no token ever
// refills, or a bucket never holds one), so such a line keeps the default.
void set_rate_limit(RateLimitConfig& limit, std::string_view k, std::string_view v) {
    // Parsing into a copy lets the check below reject the whole line. parse_rate_limit leaves both
    // fields untouched when the value has no comma, so such a line keeps the current values
    // without a warning.
    RateLimitConfig parsed = limit;
    parse_rate_limit(v, parsed.rate, parsed.burst);
    // !(rate > 0) also rejects NaN, which compares false, and isfinite rejects infinities; 0,5 and
    // 2,0.5 are both refused.
    if (!(parsed.rate > 0) || !(parsed.burst >= 1) || !std::isfinite(parsed.rate) || !std::isfinite(parsed.burst)) {
        std::fprintf(stderr, "[Config] Ignoring %.*s=%.*s: rate must be above 0 and burst at least 1; keeping %g,%g\n",
                     static_cast<int>(k.size()), k.data(), static_cast<int>(v.size()), v.data(), limit.rate,
                     limit.burst);
        return;
    }
    limit = parsed;
}

// rl_<name> for every rate class of rate_classes.h; false for another key.
bool apply_rate_limit(ServerConfig& c, std::string_view key, std::string_view value) {
    // The suffix after rl_ is compared with each class name; no match, a bare rl_ included,
    // returns false and apply_line then tries the theme keys.
    if (!key.starts_with(RATE_PREFIX)) return false;
    for (const RateClass& rc : RATE_CLASSES) {
        if (rc.name == key.substr(RATE_PREFIX.size())) {
            set_rate_limit(c.*rc.setting, key, value);
            return true;
        }
    }
    return false;
}

void set_relay_ports(ServerConfig& c, std::string_view, std::string_view v) {
    int64_t first = 0;
    int64_t last = 0;
    // scan_integer advances v past the first number, so v.front() must be the dash right after it.
    // For 49160-49200 the first scan leaves -49200, the dash is dropped, and the second scan reads
    // 49200. Spaces before either number are accepted and text after the second is ignored.
    if (!scan_integer(v, first) || v.empty() || v.front() != '-') return;
    v.remove_prefix(1);
    if (!scan_integer(v, last)) return;
    // Every failure returns before storing, so both bounds keep their previous values together; 0
    // as the first port or a reversed range such as 5-3 is refused.
    if (first <= 0 || last < first || last > 65535) return;
    c.p2p_relay_port_min = static_cast<uint16_t>(first);
    c.p2p_relay_port_max = static_cast<uint16_t>(last);
}

struct KeyRule {
    std::string_view key;
    Apply apply;
};

// apply_line takes the first rule whose key matches exactly, before the rl_ and theme_ prefixes
// are tried, so theme_name sets the text field and never becomes a colour. The file key password
// fills server_password.
const KeyRule KEY_RULES[] = {
    {"server_name", set_text<&ServerConfig::server_name>},
    {"tcp_port", set_port<&ServerConfig::tcp_port>},
    {"udp_port", set_port<&ServerConfig::udp_port>},
    {"db_path", set_text<&ServerConfig::db_path>},
    {"media_dir", set_text<&ServerConfig::media_dir>},
    {"max_users", set_i32<&ServerConfig::max_users>},
    {"worker_threads", set_i32<&ServerConfig::worker_threads>},
    {"max_conns_per_ip", set_at_least_one<&ServerConfig::max_conns_per_ip>},
    {"message_edit_window_sec", set_i32<&ServerConfig::message_edit_window_sec>},
    {"file_whitelist_mode",
     [](ServerConfig& c, std::string_view, std::string_view v) { c.file_whitelist_mode = read_whitelist_mode(v); }},
    {"allowed_extensions",
     [](ServerConfig& c, std::string_view, std::string_view v) { parse_extensions(v, c.allowed_extensions); }},
    {"max_file_size_mb",
     [](ServerConfig& c, std::string_view, std::string_view v) { c.max_file_size_mb = read_max_file_size(v); }},
    {"max_voice_bitrate", set_u32<&ServerConfig::max_voice_bitrate>},
    {"max_video_bitrate", set_u32<&ServerConfig::max_video_bitrate>},
    {"message_retention_days", set_i32<&ServerConfig::message_retention_days>},
    {"password", set_text<&ServerConfig::server_password>},
    {"require_approval", set_flag<&ServerConfig::require_approval>},
    {"gif_auto_index", set_flag<&ServerConfig::gif_auto_index>},
    {"theme_name", set_text<&ServerConfig::theme_name>},
    {"tls_enabled", set_flag<&ServerConfig::tls_enabled>},
    {"allow_plaintext", set_flag<&ServerConfig::allow_plaintext>},
    {"tls_cert", set_text<&ServerConfig::tls_cert>},
    {"tls_key", set_text<&ServerConfig::tls_key>},
    {"webhook_port", set_port<&ServerConfig::webhook_port>},
    {"outgoing_webhook_allow_private", set_flag<&ServerConfig::outgoing_webhook_allow_private>},
    {"link_preview_contact_url", set_text<&ServerConfig::link_preview_contact_url>},
    {"oembed_a_domain", set_text<&ServerConfig::oembed_a_domain>},
    {"oembed_a_short_domain", set_text<&ServerConfig::oembed_a_short_domain>},
    {"oembed_a_endpoint", set_text<&ServerConfig::oembed_a_endpoint>},
    {"oembed_b_domain", set_text<&ServerConfig::oembed_b_domain>},
    {"oembed_b_endpoint", set_text<&ServerConfig::oembed_b_endpoint>},
    {"p2p_enabled", set_flag<&ServerConfig::p2p_enabled>},
    {"p2p_port", [](ServerConfig& c, std::string_view k, std::string_view v) { c.p2p_port = read_p2p_port(k, v); }},
    {"p2p_external_address", set_text<&ServerConfig::p2p_external_address>},
    {"p2p_relay", set_flag<&ServerConfig::p2p_relay>},
    {"p2p_relay_allow_private", set_flag<&ServerConfig::p2p_relay_allow_private>},
    {"p2p_relay_ports", set_relay_ports},
    {"p2p_max_relays", set_at_least_one<&ServerConfig::p2p_max_relays>},
    {"p2p_public_stun_fallback", set_flag<&ServerConfig::p2p_public_stun_fallback>},
    {"p2p_public_stun", set_text<&ServerConfig::p2p_public_stun>},
    {"push_enabled", set_flag<&ServerConfig::push_enabled>},
    {"push_relay_url", set_text<&ServerConfig::push_relay_url>},
    {"push_relay_secret", set_text<&ServerConfig::push_relay_secret>},
    {"push_bundle_id", set_text<&ServerConfig::push_bundle_id>},
};

constexpr std::string_view THEME_PREFIX = "theme_";

// theme_<colour>=r,g,b,a lines accumulate, in file order.
void add_theme_color(ServerConfig& c, std::string_view key, std::string_view value) {
    const std::string text(value);
    ServerThemeColor color;
    // All four components must parse or the line is dropped, so 0.5,0.2,0.8 adds nothing; no range
    // is enforced on them.
    if (std::sscanf(text.c_str(), "%f,%f,%f,%f", &color.r, &color.g, &color.b, &color.a) != 4) return;
    // The colour name is the key without its prefix, theme_button giving button; a repeated key
    // adds a second entry.
    color.name = std::string(key.substr(THEME_PREFIX.size()));
    c.theme_colors.push_back(std::move(color));
}

void apply_line(ServerConfig& config, std::string_view line) {
    // Everything from the first # on is cut, also inside a value, so a value cannot contain #.
    line = line.substr(0, line.find('#'));
    // trim_blanks removes spaces only; tabs stay part of the key or value.
    line = trim_blanks(line);
    const size_t eq = line.find('=');
    // Blank lines and lines without = are ignored; an empty value such as password= is still
    // applied.
    if (line.empty() || eq == std::string_view::npos) return;
    std::string_view key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    std::string_view value = line.substr(eq + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);

    for (const KeyRule& rule : KEY_RULES) {
        if (rule.key == key) {
            rule.apply(config, key, value);
            return;
        }
    }
    if (apply_rate_limit(config, key, value)) return;
    // theme_ alone is ignored, and any other unknown key is dropped silently.
    if (key.size() > THEME_PREFIX.size() && key.starts_with(THEME_PREFIX)) add_theme_color(config, key, value);
}

}  // namespace

void apply_config_text(std::string_view text, ServerConfig& config) {
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // One trailing carriage return is removed so files with CRLF line ends read the same.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        apply_line(config, line);
    }
}

void load_config_file(const std::string& path, ServerConfig& config) {
    // Binary mode keeps the bytes as they are; carriage returns are stripped by apply_config_text.
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::printf("[Config] Loading %s\n", path.c_str());
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    apply_config_text(text, config);
}

}  // namespace orvane::server
