/*
 * Enforces the per-member storage quota and builds the storage report. check_storage_quota
 * compares a member's stored bytes plus a new upload with the configured megabytes.
 * send_storage_stats takes up to 25 rows from storage_report, adds the quota and the media
 * directory's disk figures, and replies to one session.
 */
#include "server/media/storage_report.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "common/protocol/health_records.h"
#include "server/auth/rights.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/media/media_store.h"
#include "server/media/media_store_usage.h"
#include "server/net/client_session.h"

namespace orvane::server::media {
namespace {

constexpr uint64_t MIB = 1048576;
constexpr uint32_t REPORT_ROWS = 25;

}  // namespace

std::string check_storage_quota(OrvaneServer& server, const ClientSession& session, uint64_t size) {
    const uint64_t quota_mb = server.config.user_storage_quota_mb;
    // A quota of 0 means no limit, and administrators are never checked.
    if (quota_mb == 0 || auth::is_administrator(server, session.user_id)) return "";
    const uint64_t used = user_storage_bytes(*server.db, session.user_id);
    // quota_mb is at most 10^7, so the product and the sum stay far below 2^64.
    if (quota_mb * MIB >= used + size) return "";
    char figure[32];
    // Usage is shown in MiB with one decimal, before the new file is added.
    std::snprintf(figure, sizeof figure, "%.1f", static_cast<double>(used) / static_cast<double>(MIB));
    return "Your file storage on this server is full (" + std::string(figure) + " of " + std::to_string(quota_mb) +
           " MB used). Ask an admin to free space or raise your limit.";
}

void send_storage_stats(OrvaneServer& server, ClientSession& session, const std::string& message) {
    StorageStatsResponse report = storage_report(*server.db, REPORT_ROWS);
    report.message = message;
    report.quota_mb = server.config.user_storage_quota_mb;
    std::error_code ec;
    const std::filesystem::space_info space = std::filesystem::space(server.media->media_dir(), ec);
    // If the media directory cannot be queried, the disk figures keep the report's defaults and
    // the reply still goes out.
    if (!ec) {
        report.disk_available = space.available;
        report.disk_capacity = space.capacity;
    }
    reply(server, session, MessageType::StorageStatsResponse, report);
}

}  // namespace orvane::server::media
