#include "server/media/media_store_attachments.h"

#include "server/channels/message_sql.h"

namespace orvane::server::media {

std::unordered_map<uint64_t, std::vector<AttachmentInfo>> attachments_of(Database& db,
                                                                        const std::vector<AttachmentLink>& links) {
    std::unordered_map<uint64_t, std::vector<AttachmentInfo>> out;
    if (links.empty()) return out;
    std::vector<uint64_t> ids;
    ids.reserve(links.size());
    for (const AttachmentLink& link : links) ids.push_back(link.second);
    std::unordered_map<uint64_t, AttachmentInfo> files;
    message_sql::read_in_chunks(
        db,
        "SELECT id, mime_type, filename, is_encrypted, thumbnail, COALESCE(preview_id, 0) FROM media WHERE id IN (",
        ids, "", message_sql::MAX_IN_LIST, [&](const Database::Statement& row) {
            AttachmentInfo& a = files[row.col_u64(0)];
            a.media_id = row.col_u64(0);
            a.mime_type = row.col_text(1);
            a.filename = row.col_text(2);
            a.is_encrypted = row.col_int64(3) != 0;
            a.thumbnail = row.col_blob(4);
            a.preview_id = row.col_u64(5);
        });
    for (const auto& [message_id, media_id] : links) {
        if (auto it = files.find(media_id); it != files.end()) out[message_id].push_back(it->second);
    }
    return out;
}

}  // namespace orvane::server::media
