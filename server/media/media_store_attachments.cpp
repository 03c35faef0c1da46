/*
 * Builds the attachment records messages show from the media table, through
 * message_sql::read_in_chunks. attachments_of reads each linked file's row once into a map by id,
 * then walks the links to give each message its files. size_attachments reads the thumbnail's
 * length but not its bytes. load_thumbnails later fills thumbnails and preview ids into
 * attachments the caller already holds.
 */
#include "server/media/media_store_attachments.h"

#include "server/channels/message_sql.h"

namespace orvane::server::media {

std::unordered_map<uint64_t, std::vector<AttachmentInfo>> attachments_of(Database& db,
                                                                        const std::vector<AttachmentLink>& links) {
    std::unordered_map<uint64_t, std::vector<AttachmentInfo>> out;
    // No links means no query: the result is an empty map.
    if (links.empty()) return out;
    std::vector<uint64_t> ids;
    ids.reserve(links.size());
    // A file linked by several messages appears here more than once; the row map keyed by id holds
    // it once.
    for (const AttachmentLink& link : links) ids.push_back(link.second);
    std::unordered_map<uint64_t, AttachmentInfo> files;
    message_sql::read_in_chunks(
        db,
        "SELECT id, mime_type, filename, is_encrypted, thumbnail, COALESCE(preview_id, 0) FROM media WHERE id IN (",
        ids, "", message_sql::MAX_IN_LIST, [&](const Database::Statement& row) {
            // operator[] creates the entry on a row's first sight, so a row read twice overwrites
            // instead of adding a copy.
            AttachmentInfo& a = files[row.col_u64(0)];
            a.media_id = row.col_u64(0);
            a.mime_type = row.col_text(1);
            a.filename = row.col_text(2);
            a.is_encrypted = row.col_int64(3) != 0;
            a.thumbnail = row.col_blob(4);
            a.preview_id = row.col_u64(5);
        });
    // The result follows the order of links, not of the rows: links (7,3),(7,1) give message 7
    // file 3, then file 1. A link whose id returned no row adds nothing.
    for (const auto& [message_id, media_id] : links) {
        if (auto it = files.find(media_id); it != files.end()) out[message_id].push_back(it->second);
    }
    return out;
}

std::unordered_map<uint64_t, SizedAttachment> size_attachments(Database& db, const std::vector<uint64_t>& media_ids) {
    std::unordered_map<uint64_t, SizedAttachment> out;
    message_sql::read_in_chunks(
        db,
        "SELECT id, mime_type, filename, is_encrypted, uploader_id, COALESCE(length(thumbnail), 0) FROM media "
        "WHERE id IN (",
        media_ids, "", message_sql::MAX_IN_LIST, [&](const Database::Statement& row) {
            SizedAttachment& f = out[row.col_u64(0)];
            f.shown.media_id = row.col_u64(0);
            f.shown.mime_type = row.col_text(1);
            f.shown.filename = row.col_text(2);
            f.shown.is_encrypted = row.col_int64(3) != 0;
            f.uploader_id = row.col_u32(4);
            // length() of a NULL thumbnail is NULL, so COALESCE makes a row without one weigh 0
            // bytes.
            f.thumbnail_bytes = static_cast<std::size_t>(row.col_int64(5));
        });
    return out;
}

void load_thumbnails(Database& db, std::vector<AttachmentInfo>& attachments) {
    struct Found {
        std::vector<uint8_t> thumbnail;
        uint64_t preview_id = 0;
        std::size_t uses = 0;  // attachments naming the file not yet filled in
    };
    std::vector<uint64_t> ids;
    ids.reserve(attachments.size());
    for (const AttachmentInfo& a : attachments) ids.push_back(a.media_id);
    std::unordered_map<uint64_t, Found> found;
    message_sql::read_in_chunks(db, "SELECT id, thumbnail, COALESCE(preview_id, 0) FROM media WHERE id IN (", ids, "",
                                message_sql::MAX_IN_LIST, [&](const Database::Statement& row) {
                                    Found& f = found[row.col_u64(0)];
                                    f.thumbnail = row.col_blob(1);
                                    f.preview_id = row.col_u64(2);
                                });
    // Copies are counted first, so the last copy of each file is known: with a file named twice,
    // uses starts at 2, the first copy copies the blob and the second moves it.
    for (const AttachmentInfo& a : attachments) {
        if (auto it = found.find(a.media_id); it != found.end()) ++it->second.uses;
    }
    // A message may name one file more than once: each copy gets the whole
    // thumbnail, and only the last takes the blob without copying it.
    for (AttachmentInfo& a : attachments) {
        auto it = found.find(a.media_id);
        // An attachment whose row was not returned is left as it is.
        if (it == found.end()) continue;
        Found& f = it->second;
        if (--f.uses == 0) a.thumbnail = std::move(f.thumbnail);
        else a.thumbnail = f.thumbnail;
        a.preview_id = f.preview_id;
    }
}

}  // namespace orvane::server::media
