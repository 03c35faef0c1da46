#include "server/media/attach_rights.h"

#include <optional>
#include <utility>

#include "server/auth/permissions.h"
#include "server/auth/rights.h"
#include "server/channels/message_store.h"
#include "server/net/client_session.h"
#include "server/core/orvane_server.h"
#include "server/media/media_store.h"

namespace orvane::server::media {

bool can_attach_media(OrvaneServer& server, const ClientSession& session, uint64_t media_id, bool target_encrypted) {
    const std::optional<MediaStore::MediaInfo> info = server.media->get_media_info(media_id);
    if (!info) return false;
    if (server.media->get_uploader_id(media_id) == session.user_id) return true;
    if (target_encrypted || info->is_encrypted) return false;
    if (server.media->in_gif_library(media_id)) return true;
    for (uint32_t channel_id : server.messages->channels_showing_media(media_id)) {
        if (auth::has_channel_right(server, session.user_id, channel_id, READ_HISTORY))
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
    if (std::optional<MediaStore::Thumbnail> thumbnail = server.media->get_thumbnail(media_id)) {
        a.thumbnail = std::move(thumbnail->image);
        a.preview_id = thumbnail->preview_id;
    }
    return a;
}

}  // namespace orvane::server::media
