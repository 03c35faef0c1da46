/*
 * Decides whether a session may attach stored media items to a message, using size_attachments'
 * per-id rows. The id overload sizes one item and hands it to the SizedAttachment overload, which
 * holds the rule. attachable_files sizes all ids in one call, applies that rule to each and adds
 * up their thumbnail bytes.
 */
#include "server/media/attach_rights.h"

#include "server/auth/permissions.h"
#include "server/auth/rights.h"
#include "server/channels/message_store.h"
#include "server/net/client_session.h"
#include "server/core/orvane_server.h"
#include "server/media/media_store.h"

namespace orvane::server::media {

bool can_attach_media(OrvaneServer& server, const ClientSession& session, uint64_t media_id, bool target_encrypted) {
    const auto sized = size_attachments(*server.db, {media_id});
    const auto it = sized.find(media_id);
    // An id that size_attachments did not return counts as not attachable.
    return it != sized.end() && can_attach_media(server, session, it->second, target_encrypted);
}

bool can_attach_media(OrvaneServer& server, const ClientSession& session, const SizedAttachment& item,
                      bool target_encrypted) {
    // The uploader passes before any encryption check.
    if (item.uploader_id == session.user_id) return true;
    if (target_encrypted || item.shown.is_encrypted) return false;
    const uint64_t media_id = item.shown.media_id;
    if (server.media->in_gif_library(media_id)) return true;
    // One readable channel showing the item is enough; the loop stops there.
    for (uint32_t channel_id : server.messages->channels_showing_media(media_id)) {
        if (auth::has_channel_right(server, session.user_id, channel_id, READ_HISTORY))
            return true;
    }
    return false;
}

std::optional<AttachableFiles> attachable_files(OrvaneServer& server, const ClientSession& session,
                                                const std::vector<uint64_t>& media_ids, bool target_encrypted) {
    const auto sized = size_attachments(*server.db, media_ids);
    AttachableFiles files;
    files.shown.reserve(media_ids.size());
    for (uint64_t media_id : media_ids) {
        const auto it = sized.find(media_id);
        // One missing or refused id fails the whole request, so no partial list is returned; a
        // repeated id is appended again.
        if (it == sized.end() || !can_attach_media(server, session, it->second, target_encrypted)) return std::nullopt;
        files.shown.push_back(it->second.shown);
        files.thumbnail_bytes += it->second.thumbnail_bytes;
    }
    return files;
}

}  // namespace orvane::server::media
