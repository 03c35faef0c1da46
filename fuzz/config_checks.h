// What every loaded configuration promises, whatever the file or command line
// said; the configuration fuzzers abort when one does not hold.
#pragma once

#include <cmath>
#include <cstdlib>

#include "server/config/server_config.h"
#include "server/core/rate_classes.h"

namespace orvane::fuzz {

inline bool usable(const server::RateLimitConfig& r) {
    return std::isfinite(r.rate) && std::isfinite(r.burst) && r.rate > 0 && r.burst >= 1;
}

inline void check_config(const server::ServerConfig& c) {
    const bool ok = c.max_conns_per_ip >= 1 && c.p2p_max_relays >= 1 && c.max_file_size_mb != 0 &&
                    c.p2p_port >= -1 && c.p2p_port <= 65535 &&
                    ((c.p2p_relay_port_min == 0 && c.p2p_relay_port_max == 0) ||
                     (c.p2p_relay_port_min > 0 && c.p2p_relay_port_min <= c.p2p_relay_port_max));
    if (!ok) std::abort();
    for (const server::RateClass& r : server::RATE_CLASSES)
        if (!usable(c.*r.setting)) std::abort();
    for (const auto& color : c.theme_colors)
        if (color.name.empty()) std::abort();
    for (const auto& ext : c.allowed_extensions)
        if (ext.empty() || ext.front() != '.') std::abort();
}

}  // namespace orvane::fuzz
