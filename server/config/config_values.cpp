/*
 * Turns option and configuration-file text into typed values, for both the command line and the
 * file reader. scan_integer is the single integer parser; read_integer maps text without a number
 * to 0, and the typed readers clamp or wrap its 64-bit result into their ranges, so bad input
 * always yields some value rather than an error. The comma-list parsers for rate limits and
 * extensions and the space trimmer live here as well.
 */
#include "server/config/config_values.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace orvane::server::config_values {

namespace {

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

void skip_spaces(std::string_view& text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
}

}  // namespace

// Skips leading whitespace, takes one optional sign and needs a digit; it stops at the first
// non-digit and leaves `text` there, so 12abc gives 12 and leaves abc. Without a digit it returns
// false and changes neither argument.
bool scan_integer(std::string_view& text, int64_t& out) {
    std::string_view s = text;
    skip_spaces(s);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || !std::isdigit(static_cast<unsigned char>(s.front()))) return false;
    // Accumulate towards the sign so INT64_MIN is reachable; saturate on overflow.
    const int64_t limit = negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    int64_t value = 0;
    bool saturated = false;
    while (!s.empty() && std::isdigit(static_cast<unsigned char>(s.front()))) {
        const int digit = s.front() - '0';
        s.remove_prefix(1);
        if (saturated) continue;
        if (negative) {
            // Division truncates toward zero, so for negatives this bound rounds up: with value
            // -922337203685477580 and digit 8 the bound equals value, and the step reaches
            // INT64_MIN exactly.
            if (value < (limit + digit) / 10) { value = limit; saturated = true; continue; }
            value = value * 10 - digit;
        } else {
            if (value > (limit - digit) / 10) { value = limit; saturated = true; continue; }
            value = value * 10 + digit;
        }
    }
    out = value;
    text = s;
    return true;
}

int64_t read_integer(std::string_view text) {
    int64_t value = 0;
    return scan_integer(text, value) ? value : 0;
}

int32_t read_i32(std::string_view text) {
    const int64_t v = read_integer(text);
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v);
}

uint32_t read_u32(std::string_view text) {
    const int64_t v = read_integer(text);
    if (v < 0) return 0;
    if (v > std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(v);
}

double read_real(std::string_view text) {
    const std::string copy(text);  // strtod needs a terminated string
    return std::strtod(copy.c_str(), nullptr);
}

uint16_t read_port(std::string_view name, std::string_view text) {
    const int64_t v = read_integer(text);
    // Out-of-range values keep their low 16 bits, with a warning: 70000 becomes 4464 and -1
    // becomes 65535.
    const auto port = static_cast<uint16_t>(static_cast<uint64_t>(v) & 0xFFFF);
    if (v < 0 || v > 65535) {
        std::fprintf(stderr, "[Config] %.*s: port %.*s is out of range 0..65535, using %u\n",
                     static_cast<int>(name.size()), name.data(), static_cast<int>(text.size()), text.data(),
                     static_cast<unsigned>(port));
    }
    return port;
}

int32_t read_p2p_port(std::string_view name, std::string_view text) {
    const int64_t v = read_integer(text);
    // -1 passes silently; a lower value such as -5 becomes -1 and anything above 65535 becomes
    // 65535, both with a warning.
    const int32_t port = v < 0 ? -1 : v > 65535 ? 65535 : static_cast<int32_t>(v);
    if (v < -1 || v > 65535) {
        std::fprintf(stderr, "[Config] %.*s: port %.*s is out of range -1..65535, using %d\n",
                     static_cast<int>(name.size()), name.data(), static_cast<int>(text.size()), text.data(), port);
    }
    return port;
}

uint32_t read_max_file_size(std::string_view text) {
    const uint32_t mb = read_u32(text);
    // 0, and text without a number, give 100.
    return mb == 0 ? 100 : mb;
}

ServerConfig::FileWhitelistMode read_whitelist_mode(std::string_view text) {
    // Exact, case-sensitive matches; any other text, Safe or CUSTOM included, selects All.
    if (text == "safe") return ServerConfig::FileWhitelistMode::Safe;
    if (text == "custom") return ServerConfig::FileWhitelistMode::Custom;
    return ServerConfig::FileWhitelistMode::All;
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

}  // namespace orvane::server::config_values

namespace orvane::server {

void parse_rate_limit(std::string_view text, double& rate, double& burst) {
    const size_t comma = text.find(',');
    // Without a comma neither output changes. strtod stops at the first character it cannot use,
    // so 2,5,7 gives rate 2 and burst 5.
    if (comma == std::string_view::npos) return;
    rate = config_values::read_real(text.substr(0, comma));
    burst = config_values::read_real(text.substr(comma + 1));
}

void parse_extensions(std::string_view text, std::vector<std::string>& out) {
    // Clearing first makes each call replace the list: .pdf, txt,,doc gives .pdf, .txt and .doc
    // with the empty piece dropped, and an empty text gives an empty list.
    out.clear();
    while (true) {
        const size_t comma = text.find(',');
        const std::string_view piece = config_values::trim_blanks(text.substr(0, comma));
        if (!piece.empty()) {
            std::string ext = piece.front() == '.' ? "" : ".";
            ext += piece;
            out.push_back(std::move(ext));
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
}

}  // namespace orvane::server
