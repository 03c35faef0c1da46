/*
 * Applies the GIF library's rules to media items and posted attachments, keeping the rows through
 * gif_library_store. An item counts as a GIF by its MIME type or a ".gif" ending in any case, and
 * it is listed under its spoiler-stripped name cut to whole characters. index_gif_attachments
 * counts uses of listed items, lists new ones, and sends at most one update broadcast per call.
 */
#include "server/media/gif_library.h"

#include <optional>

#include "common/ascii_text.h"
#include "common/clock.h"
#include "common/protocol/gif_records.h"
#include "common/utf8_cut.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/media/gif_library_store.h"
#include "server/media/media_files.h"
#include "server/media/media_store.h"

namespace orvane::server::media {

bool filename_is_gif(std::string_view mime_type, std::string_view filename) {
    if (mime_type == "image/gif") return true;
    return filename.size() >= 4 && orvane::lower(filename.substr(filename.size() - 4)) == ".gif";
}

std::string strip_spoiler_prefix(std::string_view name) {
    constexpr std::string_view prefix = "SPOILER_";
    if (name.starts_with(prefix)) name.remove_prefix(prefix.size());
    return std::string(name);
}

std::string listed_name(std::string_view filename) {
    // Stripping comes first, so the prefix uses none of the 255 bytes.
    return std::string(utf8_prefix(strip_spoiler_prefix(filename), LISTED_NAME_BYTES));
}

void broadcast_gif_library_updated(OrvaneServer& server) {
    to_sessions(server, MessageType::GifLibraryUpdatedBroadcast, GifLibraryUpdatedBroadcast{0});
}

void index_gif_attachments(OrvaneServer& server, uint32_t user_id, const std::vector<uint64_t>& media_ids) {
    bool listed = false;
    for (uint64_t id : media_ids) {
        const std::optional<MediaStore::MediaInfo> info = server.media->get_media_info(id);
        if (!info || !filename_is_gif(info->mime_type, info->filename)) continue;
        if (gif_library::contains(*server.db, id)) {
            gif_library::count_use(*server.db, id);
            continue;
        }
        if (!server.config.gif_auto_index) continue;
        // add is false when the row already exists, so only a fresh row sets listed and triggers
        // the broadcast; a raised use count alone never does.
        if (gif_library::add(*server.db, id, listed_name(info->filename), user_id, now_ms(), 1))
            listed = true;
    }
    if (listed) broadcast_gif_library_updated(server);
}

}  // namespace orvane::server::media
