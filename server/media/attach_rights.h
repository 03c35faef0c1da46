// What the posting handlers ask of the media store: whether a member may
// attach a media item to a message (the GIF library's posting hook is in
// gif_library.h; how an attachment is shown, media_store_attachments.h).
// Asks the media and message stores; sends nothing. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "server/core/server_fwd.h"
#include "server/media/media_store_attachments.h"

namespace orvane::server::media {

// True when the item exists and either the caller uploaded it, or neither the
// target nor the item is encrypted and the item is in the GIF library or
// attached to a live message of a channel the caller may read.
bool can_attach_media(OrvaneServer& server, const ClientSession& session, uint64_t media_id, bool target_encrypted);
// The same for an item already sized, reading nothing more of its row.
bool can_attach_media(OrvaneServer& server, const ClientSession& session, const SizedAttachment& item,
                      bool target_encrypted);

// A message's files as it shows them but for their thumbnails, in the order
// asked, and the thumbnails' stored length in all.
struct AttachableFiles {
    std::vector<AttachmentInfo> shown;
    std::size_t thumbnail_bytes = 0;
};
// The files of `media_ids` when every one exists and may be attached; reads
// no thumbnail (load_thumbnails does, once the message may go).
std::optional<AttachableFiles> attachable_files(OrvaneServer& server, const ClientSession& session,
                                                const std::vector<uint64_t>& media_ids, bool target_encrypted);

}  // namespace orvane::server::media
