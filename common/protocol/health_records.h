// Records of the storage report (0x1570-0x1572) and the server health report
// (0x1580-0x1581). Sizes are bytes, times ms since the epoch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/protocol/record_codec.h"

namespace orvane {

// Empty: nothing written, nothing read.
struct StorageStatsRequest {};
ORVANE_DECLARE_RECORD(StorageStatsRequest);

// One uploader or one channel.
struct StorageUsage {
    uint64_t id = 0;
    std::string name;  // empty when gone
    uint64_t total_bytes = 0;
    uint32_t file_count = 0;
};
ORVANE_DECLARE_RECORD(StorageUsage);

// A u16 count, then each element's four fields.
void write_storage_usage(BinaryWriter& w, const std::vector<StorageUsage>& list);
bool read_storage_usage(BinaryReader& rd, std::vector<StorageUsage>& list);

struct StorageFile {
    uint64_t media_id = 0;
    std::string filename;
    std::string mime_type;
    uint64_t size = 0;
    uint32_t uploader_id = 0;
    std::string uploader_name;  // empty when gone
    uint32_t channel_id = 0;
    int64_t uploaded_at = 0;
    bool is_encrypted = false;
};
ORVANE_DECLARE_RECORD(StorageFile);

struct StorageStatsResponse {
    std::string message;  // notice from the request that led to the report, or empty
    uint64_t total_bytes = 0;
    uint32_t file_count = 0;
    uint64_t disk_available = 0;  // 0 when it cannot be read
    uint64_t disk_capacity = 0;   // 0 when it cannot be read
    uint32_t quota_mb = 0;        // 0 = no quota
    std::vector<StorageUsage> top_uploaders;  // at most 25 each
    std::vector<StorageUsage> top_channels;
    std::vector<StorageFile> largest_files;
};
ORVANE_DECLARE_RECORD(StorageStatsResponse);

struct StorageMediaDelete {
    uint64_t media_id = 0;
};
ORVANE_DECLARE_RECORD(StorageMediaDelete);

// Empty: nothing written, nothing read.
struct ServerHealthRequest {};
ORVANE_DECLARE_RECORD(ServerHealthRequest);

// Always 72 bytes on the wire.
struct ServerHealthResponse {
    uint64_t uptime_sec = 0;
    uint64_t memory_bytes = 0;  // working set
    uint32_t sessions = 0;
    uint32_t online_users = 0;
    uint32_t voice_sessions = 0;
    uint32_t voice_channels = 0;
    uint32_t messages_last_minute = 0;
    uint32_t messages_last_hour = 0;
    uint64_t bytes_in = 0;
    uint64_t bytes_out = 0;
    uint64_t database_bytes = 0;  // database file plus its write-ahead log
    uint64_t media_bytes = 0;
};
ORVANE_DECLARE_RECORD(ServerHealthResponse);

}  // namespace orvane
