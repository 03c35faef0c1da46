// The storage report and deleting one stored file from disk. The route mask
// (MANAGE_SERVER) is the only right asked.
#include <cstdio>
#include <optional>

#include "common/protocol/health_records.h"
#include "server/core/orvane_server.h"
#include "server/media/media_store.h"
#include "server/media/storage_report.h"
#include "server/net/client_session.h"

namespace orvane::server {

// An empty message means a plain report.
void OrvaneServer::handle_storage_stats(ClientSession& session) { media::send_storage_stats(*this, session, ""); }

void OrvaneServer::handle_storage_media_delete(ClientSession& session, BinaryReader& reader) {
    StorageMediaDelete request;
    if (!deserialize(reader, request)) return;
    const std::optional<MediaStore::MediaInfo> info = media->get_media_info(request.media_id);
    // An unknown or purged id counts as already gone and answers with a fresh report.
    if (!info || info->purged) return media::send_storage_stats(*this, session, "That file is already gone.");
    if (!media->remove_file(request.media_id))
        return media::send_storage_stats(*this, session, "Could not remove the file.");
    char size[32];
    // info was read before removal, so its size survives; for example, 5242880 bytes prints as
    // "5.0 MB".
    std::snprintf(size, sizeof size, "%.1f MB", static_cast<double>(info->size) / 1048576.0);
    log_audit(session.user_id, session.username, "media_delete", "media", request.media_id, info->filename, size);
    // A successful delete answers with a fresh report that carries no message.
    media::send_storage_stats(*this, session, "");
}

}  // namespace orvane::server
