// Read-only aggregates over the media store's `media` rows for the storage
// quota and the storage report; account and channel names are joined in for
// display only. A file counts while it is not purged and has a stored path,
// so uploads in progress count too. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/protocol/health_records.h"
#include "server/core/server_fwd.h"

namespace orvane::server::media {

// Bytes of the user's live plain channel files and server uploads (channel
// 0); encrypted and direct-message files are left out. 0 when unreadable.
uint64_t user_storage_bytes(Database& db, uint32_t user_id);

// Rows of a grouped statement whose columns are id, name, bytes and files,
// with `limit` bound to its one parameter; empty when it cannot be prepared.
std::vector<StorageUsage> usage_query(Database& db, const char* sql, uint32_t limit);

// Totals of every live file (encrypted and direct-message files included)
// and at most `limit` rows in each list. Disk figures, quota and message are
// left to the caller.
StorageStatsResponse storage_report(Database& db, uint32_t limit);

}  // namespace orvane::server::media
