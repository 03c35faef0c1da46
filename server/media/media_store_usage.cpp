/*
 * Reads the `media` table for two purposes: a user's storage use and the storage report. The
 * report has four parts: a totals query, two grouped top-N lists built through usage_query, and a
 * largest-files list. Every query counts only live rows, meaning rows that are not purged and have
 * a non-empty stored path. Upload and joined names pass through shown, which cuts them to a UTF-8
 * prefix before they enter a response. Signed sums are clamped to zero before becoming unsigned.
 */
#include "server/media/media_store_usage.h"

#include "common/utf8_cut.h"
#include "server/db/database.h"

namespace orvane::server::media {
namespace {

// The live-file filter; user_storage_bytes and both grouped statements repeat this text literally
// instead of using the constant, so they stay in step only when edited together.
constexpr const char* LIVE = "COALESCE(m.purged, 0) = 0 AND m.stored_path != ''";

// Anything at or below zero becomes 0, so the unsigned cast cannot wrap; -5 gives 0 rather than
// 2^64-5.
uint64_t non_negative(int64_t v) { return v > 0 ? static_cast<uint64_t>(v) : 0; }

// Upload names and types are only bounded by the frame; the report shows a
// prefix, so 25 rows of three lists stay far under one 1 MiB frame.
constexpr size_t SHOWN_TEXT_BYTES = 255;
// Copies into an owned string the prefix utf8_prefix gives for a 255-byte bound.
std::string shown(const std::string& text) { return std::string(utf8_prefix(text, SHOWN_TEXT_BYTES)); }

}  // namespace

uint64_t user_storage_bytes(Database& db, uint32_t user_id) {
    auto stmt = db.prepare(
        "SELECT COALESCE(SUM(m.size_bytes), 0) FROM media m WHERE m.uploader_id = ? AND m.is_encrypted = 0 "
        "AND COALESCE(m.dm_conversation_id, 0) = 0 AND COALESCE(m.purged, 0) = 0 AND m.stored_path != ''");
    // A statement that cannot be prepared reads as zero bytes used, the same as a user with no
    // files.
    if (!stmt.valid()) return 0;
    stmt.bind_int64(1, user_id);
    // COALESCE makes the sum 0 when no row matches, so step fails only on an error, which also
    // gives 0.
    return stmt.step() ? non_negative(stmt.col_int64(0)) : 0;
}

// Columns are read by position (id, name, byte sum, file count), and the statement must carry
// exactly one parameter, for the limit. The id is read as u64, so uploader ids and channel ids
// share the field.
std::vector<StorageUsage> usage_query(Database& db, const char* sql, uint32_t limit) {
    std::vector<StorageUsage> rows;
    auto stmt = db.prepare(sql);
    if (!stmt.valid()) return rows;
    stmt.bind_int64(1, limit);
    while (stmt.step()) {
        StorageUsage u;
        u.id = stmt.col_u64(0);
        u.name = shown(stmt.col_text(1));
        u.total_bytes = non_negative(stmt.col_int64(2));
        u.file_count = stmt.col_u32(3);
        rows.push_back(std::move(u));
    }
    return rows;
}

StorageStatsResponse storage_report(Database& db, uint32_t limit) {
    StorageStatsResponse r;
    {
        // If this statement fails, total_bytes and file_count keep r's defaults, and the lists are
        // still filled.
        auto stmt = db.prepare(std::string("SELECT COALESCE(SUM(m.size_bytes), 0), COUNT(*) FROM media m WHERE ") +
                               LIVE);
        if (stmt.valid() && stmt.step()) {
            r.total_bytes = non_negative(stmt.col_int64(0));
            r.file_count = stmt.col_u32(1);
        }
    }
    // LEFT JOIN keeps uploaders whose users row is gone, with the name '' from COALESCE; ORDER BY
    // 3 sorts on the byte sum, largest first.
    r.top_uploaders = usage_query(
        db,
        "SELECT m.uploader_id, COALESCE(u.username, ''), SUM(m.size_bytes), COUNT(*) FROM media m "
        "LEFT JOIN users u ON u.id = m.uploader_id WHERE COALESCE(m.purged, 0) = 0 AND m.stored_path != '' "
        "GROUP BY m.uploader_id ORDER BY 3 DESC LIMIT ?",
        limit);
    // A channel_id with no channels row still forms a group, with an empty name.
    r.top_channels = usage_query(
        db,
        "SELECT m.channel_id, COALESCE(c.name, ''), SUM(m.size_bytes), COUNT(*) FROM media m "
        "LEFT JOIN channels c ON c.id = m.channel_id WHERE COALESCE(m.purged, 0) = 0 AND m.stored_path != '' "
        "GROUP BY m.channel_id ORDER BY 3 DESC LIMIT ?",
        limit);
    auto stmt = db.prepare(
        std::string("SELECT m.id, m.filename, m.mime_type, m.size_bytes, m.uploader_id, COALESCE(u.username, ''), "
                    "m.channel_id, m.uploaded_at, m.is_encrypted FROM media m "
                    "LEFT JOIN users u ON u.id = m.uploader_id WHERE ") +
        LIVE + " ORDER BY m.size_bytes DESC LIMIT ?");
    // Failure here still returns the totals and both lists already gathered, with largest_files
    // empty.
    if (!stmt.valid()) return r;
    stmt.bind_int64(1, limit);
    while (stmt.step()) {
        StorageFile f;
        f.media_id = stmt.col_u64(0);
        f.filename = shown(stmt.col_text(1));
        f.mime_type = shown(stmt.col_text(2));
        f.size = non_negative(stmt.col_int64(3));
        f.uploader_id = stmt.col_u32(4);
        f.uploader_name = shown(stmt.col_text(5));
        f.channel_id = stmt.col_u32(6);
        f.uploaded_at = stmt.col_int64(7);
        // The flag is stored as an integer; any nonzero value reads as encrypted.
        f.is_encrypted = stmt.col_int(8) != 0;
        r.largest_files.push_back(std::move(f));
    }
    return r;
}

}  // namespace orvane::server::media
