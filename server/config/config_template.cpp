/*
 * Produces the text for --generate-config and --help, and writes the template to a new file.
 * config_template_text joins three fixed blocks of lines with lines built at run time: the TCP and
 * UDP ports from their default constants after the first block, and one rl_ line per entry of
 * RATE_CLASSES after the second, so those values follow the constants and the rate table.
 * write_config_template creates the file exclusively, writes the whole text through write_all and
 * removes the file again when writing or closing fails. usage_text builds the help the same way,
 * from a few lines of its own and USAGE_OPTIONS.
 */
#include "server/config/config_template.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string>

#include "server/config/server_config.h"
#include "server/core/rate_classes.h"
#include "server/core/version.h"

namespace orvane::server {

namespace {

// Ends with the Network heading that the generated tcp_port and udp_port lines follow.
const char* const TEMPLATE_HEAD[] = {
    "# Mivra Server Configuration",
    "# CLI arguments override these values.",
    "# Lines starting with # are comments.",
    "",
    "# Server identity",
    "server_name=Mivra Server",
    "# password=",
    "",
    "# Network",
};

// Every uncommented key=value here uses a key that apply_line in the configuration file reader
// knows, so a generated file reads back; p2p_port=-1 is accepted by read_p2p_port without a
// warning. The block ends with the rate-limiting heading that the generated rl_ lines follow.
const char* const TEMPLATE_TAIL[] = {
    "",
    "# Storage",
    "db_path=orvane.db",
    "media_dir=media_storage",
    "",
    "# Limits",
    "max_users=100",
    "worker_threads=2",
    "message_edit_window_sec=900",
    "max_file_size_mb=100",
    "",
    "# Voice",
    "max_voice_bitrate=128",
    "",
    "# File whitelist: all, safe, custom",
    "file_whitelist_mode=all",
    "# allowed_extensions=.pdf,.txt,.doc",
    "",
    "# TLS",
    "tls_enabled=true",
    "tls_cert=server.crt",
    "tls_key=server.key",
    "",
    "# Incoming webhooks (HTTPS when TLS is on). 0 = disabled.",
    "webhook_port=0",
    "# Outgoing webhooks: also allow private/LAN target addresses",
    "outgoing_webhook_allow_private=false",
    "",
    "# Link previews: a page about this server, named in the user agent of",
    "# preview fetches so that site owners can reach you",
    "# link_preview_contact_url=https://chat.example.com/about",
    "# Video sites previewed through their oEmbed endpoints (host[:port],",
    "# always asked over https); an empty value turns a site off",
    "oembed_a_domain=youtube.com",
    "oembed_a_short_domain=youtu.be",
    "oembed_a_endpoint=www.youtube.com",
    "oembed_b_domain=vimeo.com",
    "oembed_b_endpoint=vimeo.com",
    "",
    "# Direct (peer-to-peer) DM transfers and calls",
    "p2p_enabled=true",
    "# STUN (and TURN) on this UDP port; forward it like udp_port. 0 = none,",
    "# -1 = the TCP port + 2",
    "p2p_port=-1",
    "# Public address clients use for it (empty: the one they connected to)",
    "# p2p_external_address=chat.example.com",
    "# Relay (TURN) for pairs that can't connect directly; data stays E2E encrypted",
    "p2p_relay=false",
    "# p2p_relay_ports=49160-49200",
    "# Let the relay reach loopback, private, link-local and this server's own",
    "# addresses (LAN deployments); multicast and broadcast stay refused",
    "p2p_relay_allow_private=false",
    "p2p_max_relays=16",
    "# Let clients also use public STUN servers",
    "p2p_public_stun_fallback=false",
    "",
    "# Server theme (sent to clients on connect)",
    "# Set theme_name and theme_<color>=r,g,b,a for any colors to override.",
    "# Color keys: window_bg, child_bg, popup_bg, border, frame_bg,",
    "#   frame_bg_hovered, frame_bg_active, title_bg, title_bg_active,",
    "#   header, header_hovered, header_active, button, button_hovered,",
    "#   button_active, text, text_disabled, tab, tab_hovered, tab_active,",
    "#   scrollbar_bg, scrollbar_grab, check_mark, separator, slider_grab",
    "# theme_name=My Server",
    "# theme_button=0.50,0.20,0.80,1.0",
    "",
    "# Rate limiting (tokens_per_sec,max_burst)",
};

// Appended after the rate lines, so it closes the template.
const char* const TEMPLATE_END[] = {
    "",
    "# Opt-in push notifications (iOS). Leave push_enabled=false (default)",
    "# to disable entirely; clients gracefully fall back to no-push.",
    "# When enabled, relay_url + relay_secret + bundle_id must all be set.",
    "# See the set-up notes of your push relay service for these values.",
    "push_enabled=false",
    "# push_relay_url=https://push.example.com/push",
    "# push_relay_secret=",
    "# push_bundle_id=com.example.chat",
};

// Printed after the fixed lines of usage_text; the defaults in these lines are literal text,
// unlike the port defaults built there from constants.
const char* const USAGE_OPTIONS[] = {
    "  --db <path>          Database file path (default: orvane.db)",
    "  --media-dir <path>   Media storage directory (default: media_storage)",
    "  --workers <count>    Worker thread count (default: 2)",
    "  --edit-window <sec>  Message edit time window in seconds (default: 900, 0=unlimited)",
    "  --insecure-allow-plaintext  Disable TLS and allow plaintext",
    "  --tls-cert <path>    TLS certificate file (default: server.crt)",
    "  --tls-key <path>     TLS private key file (default: server.key)",
    "  --password <string>  Server password required for registration (default: none)",
    "  --file-whitelist <mode>  File whitelist: all, safe, custom (default: all)",
    "  --allowed-ext <exts>     Comma-separated extensions for custom mode (e.g. .pdf,.txt)",
    "  --max-file-size <mb>     Max upload size in MB (default: 100)",
    "  --max-voice-bitrate <kbps>  Max voice bitrate clients may use (default: 128)",
    "  --require-approval         New users must be approved by admin before they can act",
    "  --max-video-bitrate <kbps> Max video stream bitrate (default: 6000, 0 = no limit)",
    "  --no-gif-auto-index        Do not add posted GIFs to the GIF library (curate by hand)",
    "  --webhook-port <port>      Enable incoming webhooks (HTTPS) on this port (default: off)",
    "  --p2p-port <port>          STUN/TURN for direct DM links, UDP (default: TCP port + 2; 0 = off)",
    "  --p2p-relay                Also relay direct DM links that can't connect (TURN)",
    "  --webhook-allow-private    Let outgoing webhooks post to private network addresses",
};

// Every line, the last one included, ends with a newline.
void append_line(std::string& out, const std::string& line) {
    out += line;
    out += '\n';
}

// The shortest text that reads back as exactly `v` ("0.083", "67108864").
std::string shortest(double v) {
    char text[32];
    // to_chars with no format gives the shortest form that reads back as the same double, which
    // fits in 32 bytes for any double; it writes no terminator, hence the end pointer r.ptr.
    const auto r = std::to_chars(text, text + sizeof text, v);
    return std::string(text, r.ptr);
}

bool write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // write may take fewer bytes than asked, so the loop resumes at `done` until all are
        // written.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // An interrupted call is retried; any other error, or a write of 0 bytes that would
        // otherwise loop forever, fails.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string config_template_text() {
    std::string out;
    for (const char* line : TEMPLATE_HEAD) append_line(out, line);
    append_line(out, "tcp_port=" + std::to_string(DEFAULT_TCP_PORT));
    append_line(out, "udp_port=" + std::to_string(DEFAULT_UDP_PORT));
    for (const char* line : TEMPLATE_TAIL) append_line(out, line);
    // One line per rate class, from its table: none can be left out.
    for (const RateClass& c : RATE_CLASSES) {
        const RateLimitConfig limit = c.default_limit;
        // A class named chat with rate 0.5 and burst 3 gives rl_chat=0.5,3, which parse_rate_limit
        // splits back at the comma.
        append_line(out, "rl_" + std::string(c.name) + "=" + shortest(limit.rate) + "," + shortest(limit.burst));
    }
    for (const char* line : TEMPLATE_END) append_line(out, line);
    return out;
}

int write_config_template(const std::string& path) {
    // O_EXCL: an operator's configuration is never replaced by the template.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // The file is created with mode 0600, further narrowed by the umask. An existing file gets its
    // own message; both failures return 1.
    if (fd < 0 && errno == EEXIST) {
        std::fprintf(stderr, "[Config] %s already exists, not overwriting it\n", path.c_str());
        return 1;
    }
    if (fd < 0) {
        std::fprintf(stderr, "[Config] Failed to write default config to %s\n", path.c_str());
        return 1;
    }
    // The result is kept and close still runs before it is checked, so the descriptor is closed on
    // every path.
    const bool written = write_all(fd, config_template_text());
    // A failed close also counts as a failed write.
    if (::close(fd) != 0 || !written) {
        ::unlink(path.c_str());  // a partial file would block the next attempt
        std::fprintf(stderr, "[Config] Failed to write default config to %s\n", path.c_str());
        return 1;
    }
    // Success is reported on stdout, failures on stderr.
    std::printf("[Config] Generated default config: %s\n", path.c_str());
    return 0;
}

std::string usage_text() {
    std::string out;
    // The version and the port defaults come from constants, so the help follows them; the other
    // lines are fixed text.
    append_line(out, std::string("Mivra Server v") + SERVER_VERSION);
    append_line(out, "Usage: mivra_server [options]");
    append_line(out, "  --config <path>      Config file path (default: orvane_server.ini)");
    append_line(out, "  --generate-config    Generate default config file and exit");
    append_line(out, "  --backup <path>      Create a consistent backup of the database and exit");
    append_line(out, "  --name <name>        Server name (default: Mivra Server)");
    append_line(out, "  --port <port>        TCP port (default: " + std::to_string(DEFAULT_TCP_PORT) + ")");
    append_line(out, "  --udp-port <port>    UDP voice port (default: " + std::to_string(DEFAULT_UDP_PORT) + ")");
    for (const char* line : USAGE_OPTIONS) append_line(out, line);
    return out;
}

}  // namespace orvane::server
