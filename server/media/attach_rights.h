// What the posting handlers ask of the media store: whether a member may
// attach a media item to a message and how an attachment is shown in a
// broadcast (the GIF library's posting hook is in gif_library.h). Asks the
// media and message stores; sends nothing. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "common/protocol/shared_records.h"
#include "server/core/server_fwd.h"

namespace orvane::server::media {

// True when the item exists and either the caller uploaded it, or neither the
// target nor the item is encrypted and the item is in the GIF library or
// attached to a live message of a channel the caller may read.
bool can_attach_media(OrvaneServer& server, const ClientSession& session, uint64_t media_id, bool target_encrypted);

// The attachment as a broadcast shows it; only the id when the row is gone.
AttachmentInfo attachment_info(OrvaneServer& server, uint64_t media_id);

}  // namespace orvane::server::media
