// The file whitelist's stored rows in `server_settings` (through the settings
// store): mode, custom extensions, upload limit and avatar limit.
#pragma once

#include <string_view>
#include <vector>
#include <string>

#include "server/core/server_fwd.h"

namespace orvane::server::admin {

// Writes the four rows from the running state (the media store's whitelist
// and the configuration's avatar limit), stopping at the first that cannot be
// stored: a partial save leaves the earlier rows, which load on their own.
void save_whitelist(OrvaneServer& server);

// The stored extension text: split at ",", empty pieces dropped, nothing
// trimmed or given a dot (the configuration file's reader does both).
std::vector<std::string> split_stored_extensions(std::string_view text);

}  // namespace orvane::server::admin
