// The settings store: the one owner of `server_settings`, rows of (key, value
// text). The runtime settings' keys and their config fields are the table in
// server/config/runtime_settings.h; the identity (fingerprint, auth salt,
// owner), the MOTD, the rules and the file whitelist are stored here too.
//
// Readers treat a statement that cannot be prepared as no row; writers report
// whether the row was stored (the database layer logs why not). Main thread
// only; holds nothing but the database it is given.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/core/server_fwd.h"

namespace orvane::server::admin {

// The value stored under `key`; nothing when there is no row. A stored empty
// value is a row, and reads as an empty text.
std::optional<std::string> setting(Database& db, std::string_view key);

// Stores `value` under `key`, replacing an earlier value.
bool store_setting(Database& db, std::string_view key, std::string_view value);

// Every (key, value) row in the order the database returns them; nothing when
// the statement could not be prepared.
std::optional<std::vector<std::pair<std::string, std::string>>> all_settings(Database& db);

}  // namespace orvane::server::admin
