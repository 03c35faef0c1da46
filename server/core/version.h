/*
 * Holds the server's version string as a compile-time constant.
 */
#pragma once

namespace orvane::server {

inline constexpr const char* SERVER_VERSION = "1.5.0";

}  // namespace orvane::server
