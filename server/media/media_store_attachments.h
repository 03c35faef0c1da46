// The media store's half of an attachment: what a message shows of each file
// it links. The link rows stay with the stores of the messages (channel and
// thread); they hand their (message, file) pairs here.
//
// Threads: any thread, on the connection the caller hands in; it only reads
// the media table and keeps no state. The read workers call it on their own
// read-only connection, inside their job's snapshot: channel history pages,
// messages-since and peeks, and searches (MessageStore::get_attachments_batch),
// and thread history pages (ThreadManager::get_attachments). The main thread
// calls it on the main connection when a message is edited
// (MessageStore::get_attachments).
#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/protocol/shared_records.h"
#include "server/core/server_fwd.h"

namespace orvane::server::media {

// message id, media id
using AttachmentLink = std::pair<uint64_t, uint64_t>;

// Each message's attachments in the order of `links`; a link whose file row
// is gone is left out, as is everything when the read fails.
std::unordered_map<uint64_t, std::vector<AttachmentInfo>> attachments_of(Database& db,
                                                                        const std::vector<AttachmentLink>& links);

}  // namespace orvane::server::media
