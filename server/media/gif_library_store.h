// The `gif_library` table: one row per listed media item, its display name,
// tags and use count. Only this file writes or reads the table; the media
// store asks here when it purges a file or checks a re-attachment.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/protocol/gif_records.h"
#include "server/core/server_fwd.h"

namespace orvane::server::gif_library {

// At most `limit` rows, most used first, then newest. An empty query lists
// everything; otherwise the name or the tags must contain it (case-blind;
// '%' and '_' in the query act as wildcards). Empty when it cannot be read.
std::vector<GifLibraryEntry> search(Database& db, const std::string& query, uint32_t limit);

// True when the item is listed.
bool contains(Database& db, uint64_t media_id);

// Lists the item unless it already is; true when a row was written.
bool add(Database& db, uint64_t media_id, const std::string& filename, uint32_t added_by, int64_t added_at,
         uint32_t use_count);

void set_tags(Database& db, uint64_t media_id, const std::string& tags);
void count_use(Database& db, uint64_t media_id);
void remove(Database& db, uint64_t media_id);

}  // namespace orvane::server::gif_library
