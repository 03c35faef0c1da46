#pragma once

namespace orvane::server {

inline constexpr const char* SERVER_VERSION = "1.5.0";

// Keeps the server library linkable before its first component exists.
const char* server_version();

}  // namespace orvane::server
