#include "server/channels/broadcast_size.h"

#include "common/page_budget.h"

namespace orvane::server::channels {

std::size_t attachments_wire_size(const std::vector<AttachmentInfo>& attachments) {
    std::size_t bytes = 0;
    for (const AttachmentInfo& a : attachments) {
        const AttachmentInfo shown{a.media_id, a.mime_type, a.filename, a.is_encrypted, {}, a.preview_id};
        bytes += wire_size(shown) + a.thumbnail.size();
    }
    return bytes;
}

}  // namespace orvane::server::channels
