// The server blob store: the one owner of `server_blobs`, the server's images
// by key ("server_icon", "server_banner"). Main thread only; holds nothing
// but the database it is given.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "server/core/server_fwd.h"

namespace orvane::server::media {

// The stored bytes; empty without a row or a statement.
std::vector<uint8_t> server_blob(Database& db, std::string_view key);

// Stores `data` under `key`, replacing any row; an empty `data` deletes the
// row instead, so no row ever holds an empty blob. False when the statement
// could not be prepared or run (the reason is logged by the database).
bool set_server_blob(Database& db, std::string_view key, const std::vector<uint8_t>& data);

}  // namespace orvane::server::media
