/*
 * Orders each session's download queue: waiting entries sorted by size, a repeat request for a
 * waiting item refused, and a cancel dropping every entry for the item.
 */
#include "server/media/download_queue.h"

#include <algorithm>
#include <utility>

namespace orvane::server::media {

bool is_waiting(const std::deque<PendingDownload>& queue, uint64_t media_id) {
    return std::any_of(queue.begin(), queue.end(),
                       [&](const PendingDownload& d) { return d.media_id == media_id && !d.started; });
}

void enqueue_download(std::deque<PendingDownload>& queue, PendingDownload entry) {
    // Waiting sizes 5, 9, 9: a new 9 goes after both 9s, and a new 7 goes before the first.
    const auto at = std::find_if(queue.begin(), queue.end(),
                                 [&](const PendingDownload& d) { return !d.started && d.size > entry.size; });
    queue.insert(at, std::move(entry));
}

void cancel_download(std::deque<PendingDownload>& queue, uint64_t media_id) {
    std::erase_if(queue, [&](const PendingDownload& d) { return d.media_id == media_id; });
}

}  // namespace orvane::server::media
