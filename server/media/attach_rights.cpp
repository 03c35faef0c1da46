#include "server/media/attach_rights.h"

#include <optional>

#include "server/auth/permissions.h"
#include "server/auth/rights.h"
#include "server/net/client_session.h"
#include "server/db/database.h"
#include "server/core/orvane_server.h"
#include "server/media/media_store.h"

namespace orvane::server::media {

namespace {

bool in_gif_library(Database& db, uint64_t media_id) {
    auto stmt = db.prepare("SELECT 1 FROM gif_library WHERE media_id = ?");
    stmt.bind_int64(1, static_cast<int64_t>(media_id));
    return stmt.step();
}

// Channels with a live message that shows the item.
std::vector<uint32_t> channels_showing(Database& db, uint64_t media_id) {
    auto stmt = db.prepare(
        "SELECT DISTINCT m.channel_id FROM message_attachments a JOIN messages m ON m.id = a.message_id "
        "WHERE a.media_id = ? AND m.deleted_at IS NULL");
    stmt.bind_int64(1, static_cast<int64_t>(media_id));
    std::vector<uint32_t> out;
    while (stmt.step()) out.push_back(stmt.col_u32(0));
    return out;
}

}  // namespace

bool can_attach_media(OrvaneServer& server, const ClientSession& session, uint64_t media_id, bool target_encrypted) {
    const std::optional<MediaStore::MediaInfo> info = server.media->get_media_info(media_id);
    if (!info) return false;
    if (server.media->get_uploader_id(media_id) == session.user_id) return true;
    if (target_encrypted || info->is_encrypted) return false;
    if (in_gif_library(*server.db, media_id)) return true;
    for (uint32_t channel_id : channels_showing(*server.db, media_id)) {
        if (auth::has_channel_right(server, session.user_id, channel_id, READ_HISTORY,
                                    auth::ChannelAdmin::RoleBitsOnly))
            return true;
    }
    return false;
}

AttachmentInfo attachment_info(OrvaneServer& server, uint64_t media_id) {
    AttachmentInfo a;
    a.media_id = media_id;
    if (const std::optional<MediaStore::MediaInfo> info = server.media->get_media_info(media_id)) {
        a.mime_type = info->mime_type;
        a.filename = info->filename;
        a.is_encrypted = info->is_encrypted;
    }
    auto stmt = server.db->prepare("SELECT thumbnail, COALESCE(preview_id, 0) FROM media WHERE id = ?");
    stmt.bind_int64(1, static_cast<int64_t>(media_id));
    if (stmt.step()) {
        a.thumbnail = stmt.col_blob(0);
        a.preview_id = stmt.col_u64(1);
    }
    return a;
}

void index_gif_attachments(OrvaneServer&, uint32_t, const std::vector<uint64_t>&) {}

}  // namespace orvane::server::media
