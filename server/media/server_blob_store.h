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

}  // namespace orvane::server::media
