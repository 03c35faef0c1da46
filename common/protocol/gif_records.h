// Records of the server's GIF library (0x1400-0x1404).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/protocol/record_codec.h"

namespace orvane {

struct GifLibrarySearchRequest {
    std::string query;   // empty lists the most used
    uint16_t limit = 0;  // the handler turns 0 into 60 and caps at 200
};
ORVANE_DECLARE_RECORD(GifLibrarySearchRequest);

struct GifLibraryEntry {
    uint64_t media_id = 0;
    std::string filename;
    std::string tags;
    uint32_t use_count = 0;
    uint16_t reserved_a = 0;  // the server leaves both at 0
    uint16_t reserved_b = 0;
};
ORVANE_DECLARE_RECORD(GifLibraryEntry);

struct GifLibraryListResponse {
    std::vector<GifLibraryEntry> entries;  // most used first, then newest
    bool can_manage = false;
};
ORVANE_DECLARE_RECORD(GifLibraryListResponse);

struct GifLibraryTagRequest {
    uint64_t media_id = 0;
    std::string tags;
};
ORVANE_DECLARE_RECORD(GifLibraryTagRequest);

struct GifLibraryRemoveRequest {
    uint64_t media_id = 0;
};
ORVANE_DECLARE_RECORD(GifLibraryRemoveRequest);

// Only says that the library changed; clients search again.
struct GifLibraryUpdatedBroadcast {
    uint8_t reserved = 0;
};
ORVANE_DECLARE_RECORD(GifLibraryUpdatedBroadcast);

}  // namespace orvane
