// One download queued on a session. Filled and consumed by the media download
// handlers and the download pump; the session only stores the queue.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::server {

struct PendingDownload {
    uint64_t media_id = 0;
    std::string file_path;
    uint64_t bytes_sent = 0;
    uint64_t size = 0;
    std::vector<uint8_t> start_packet;  // framed start record, sent before the first chunk
    bool started = false;
};

}  // namespace orvane::server
