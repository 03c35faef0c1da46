// The configuration file: lines of key=value, "#" starts a comment anywhere.
#pragma once

#include <string>
#include <string_view>

#include "server/config/server_config.h"

namespace orvane::server {

// Applies the file at `path` to `config`; a file that cannot be opened
// changes nothing and prints nothing.
void load_config_file(const std::string& path, ServerConfig& config);
// Applies configuration-file text (lines of key=value) to `config`.
void apply_config_text(std::string_view text, ServerConfig& config);

}  // namespace orvane::server
