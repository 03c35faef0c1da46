// The `link_previews` table: successful previews by the URL exactly as a
// client sent it. Rows never expire and are never refreshed; failed fetches
// are not kept. Only this file reads or writes the table. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "common/protocol/soundboard_records.h"
#include "server/core/server_fwd.h"

namespace orvane::server::link_preview {

enum class CacheLookup { Miss, Hit, Unreadable };

// On a hit, fills the title, description, image URL and site name of `data`.
CacheLookup find_cached(Database& db, const std::string& url, LinkPreviewData& data);

// Writes (or replaces) the row of `data.url`; database errors are logged by
// the database and otherwise ignored.
void store_preview(Database& db, const LinkPreviewData& data, int64_t now_ms);

}  // namespace orvane::server::link_preview
