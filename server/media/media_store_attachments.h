// The media store's half of an attachment: what a message shows of each file
// it links. The link rows stay with the stores of the messages (channel and
// thread); they hand their (message, file) pairs here.
//
// A post sizes its files before it may go (size_attachments) and reads their
// thumbnails only once every rule has let it through (load_thumbnails): a row
// an older server stored may hold a thumbnail as large as a frame, and a
// refused post must not pay for reading it.
//
// Threads: any thread, on the connection the caller hands in; it only reads
// the media table and keeps no state. The read workers call attachments_of on
// their own read-only connection, inside their job's snapshot: channel
// history pages, messages-since and peeks, and searches
// (MessageStore::get_attachments_batch), and thread history pages
// (ThreadManager::get_attachments). The main thread calls the rest on the
// main connection when a message is posted, edited or sent directly.
#pragma once

#include <cstddef>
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

// A file as a post weighs it before any thumbnail is read.
struct SizedAttachment {
    AttachmentInfo shown;  // no thumbnail or preview id yet
    uint32_t uploader_id = 0;
    std::size_t thumbnail_bytes = 0;  // the stored thumbnail's length
};

// The rows of `media_ids` that exist, by id; a chunk whose read fails leaves
// its rows out. Reads only the columns stored before the thumbnail and the
// thumbnail's length: SQLite takes that length from the record header, while
// any column after the thumbnail is reached through its overflow pages.
std::unordered_map<uint64_t, SizedAttachment> size_attachments(Database& db, const std::vector<uint64_t>& media_ids);

// Fills in each attachment's thumbnail and preview id from its row, whole for
// every attachment that names the same file; one that cannot be read keeps
// none.
void load_thumbnails(Database& db, std::vector<AttachmentInfo>& attachments);

}  // namespace orvane::server::media
