// Pure parts of the capability notice and the status probe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/config/server_config.h"
#include "server/core/server_fwd.h"

namespace orvane::server {

inline constexpr size_t STATUS_MOTD_MAX_BYTES = 100;

// Bit 0 only when the server's push provider can reach a relay (null: none).
uint32_t server_capability_bits(const PushProvider* push);

// At most STATUS_MOTD_MAX_BYTES bytes and "..." when longer; the cut moves
// back to a UTF-8 character boundary so no character is split.
std::string status_motd(const std::string& motd);

}  // namespace orvane::server
