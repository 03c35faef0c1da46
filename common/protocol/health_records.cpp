/*
 * Binds the storage report and server health records to the record codec. Each ORVANE_RECORD lists
 * a struct's fields in the order they go on the wire, and the two request records list none. The
 * two storage usage functions put and get a whole StorageUsage vector through wire.
 */
#include "common/protocol/health_records.h"

namespace orvane {

ORVANE_RECORD(StorageStatsRequest)

ORVANE_RECORD(StorageUsage, f(&R::id), f(&R::name), f(&R::total_bytes), f(&R::file_count))

void write_storage_usage(BinaryWriter& w, const std::vector<StorageUsage>& list) { wire::put(w, list); }

// Passes on wire::get's result, so a short or malformed list gives false.
bool read_storage_usage(BinaryReader& rd, std::vector<StorageUsage>& list) { return wire::get(rd, list); }

// StorageFile entries form largest_files, which comes after the two StorageUsage lists in the
// response below. Fields follow declaration order, so reordering either macro changes the bytes.
ORVANE_RECORD(StorageFile, f(&R::media_id), f(&R::filename), f(&R::mime_type), f(&R::size), f(&R::uploader_id),
              f(&R::uploader_name), f(&R::channel_id), f(&R::uploaded_at), f(&R::is_encrypted))

ORVANE_RECORD(StorageStatsResponse, f(&R::message), f(&R::total_bytes), f(&R::file_count), f(&R::disk_available),
              f(&R::disk_capacity), f(&R::quota_mb), f(&R::top_uploaders), f(&R::top_channels),
              f(&R::largest_files))

ORVANE_RECORD(StorageMediaDelete, f(&R::media_id))

ORVANE_RECORD(ServerHealthRequest)

ORVANE_RECORD(ServerHealthResponse, f(&R::uptime_sec), f(&R::memory_bytes), f(&R::sessions), f(&R::online_users),
              f(&R::voice_sessions), f(&R::voice_channels), f(&R::messages_last_minute),
              f(&R::messages_last_hour), f(&R::bytes_in), f(&R::bytes_out), f(&R::database_bytes),
              f(&R::media_bytes))

}  // namespace orvane
