// The GIF library's rules: what counts as a GIF, the name it is listed
// under, the posting hook that lists and counts posted GIFs, and the change
// signal. The rows are gif_library_store's. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/server_fwd.h"

namespace orvane::server::media {

// Exactly "image/gif", or a name ending in ".gif" in any case.
bool filename_is_gif(std::string_view mime_type, std::string_view filename);

// The name without one leading "SPOILER_" (upper case only).
std::string strip_spoiler_prefix(std::string_view name);

// Upload names are bounded only by the frame; a listed name keeps at most
// this many bytes (whole characters), so 200 entries fit well inside 1 MiB.
inline constexpr size_t LISTED_NAME_BYTES = 255;
// The name an item is listed under: without the spoiler prefix, cut.
std::string listed_name(std::string_view filename);

// GifLibraryUpdatedBroadcast, framed once, to every logged-in session.
void broadcast_gif_library_updated(OrvaneServer& server);

// After a plain channel message with attachments is stored: a listed GIF's
// use count rises; an unlisted one is listed (count 1) while `gif_auto_index`
// is on, read at each call. One change signal per call, and only when a GIF
// was listed.
void index_gif_attachments(OrvaneServer& server, uint32_t user_id, const std::vector<uint64_t>& media_ids);

}  // namespace orvane::server::media
