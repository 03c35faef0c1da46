// The stored read markers: per member and channel, the id of the last message
// read (0 = nothing; a missing row reads as 0). Written by marking read and by
// posting. Main thread only.
#pragma once

#include <cstdint>

#include "server/core/server_fwd.h"

namespace orvane::server::channels {

// The stored marker; 0 without a row or when the read fails.
uint64_t read_marker(Database& db, uint32_t user_id, uint32_t channel_id);

// Inserts or moves the marker; true when the statement ran.
bool store_read_marker(Database& db, uint32_t user_id, uint32_t channel_id, uint64_t message_id, int64_t now_ms);

}  // namespace orvane::server::channels
