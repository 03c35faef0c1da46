/*
 * Adds the serialized size of each attachment, shown without its thumbnail, to the thumbnails'
 * stored total.
 */
#include "server/channels/broadcast_size.h"

#include "common/page_budget.h"

namespace orvane::server::channels {

std::size_t attachments_wire_size(const std::vector<AttachmentInfo>& attachments, std::size_t thumbnail_bytes) {
    std::size_t bytes = thumbnail_bytes;
    for (const AttachmentInfo& a : attachments) bytes += wire_size(a);
    return bytes;
}

}  // namespace orvane::server::channels
