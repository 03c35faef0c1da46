// The media store's half of an attachment: what a message shows of each file
// it links. The link rows stay with the stores of the messages (channel and
// thread); they hand their (message, file) pairs here. Main thread only.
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
