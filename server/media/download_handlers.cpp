// Media downloads: the request (access, then the session's queue), cancel and
// the acknowledgement of an encrypted file. The pump is download_pump.h.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "common/protocol/media_records.h"
#include "server/auth/rights.h"
#include "server/channels/channel_manager.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/media/download_pump.h"
#include "server/media/download_queue.h"
#include "server/media/media_store.h"
#include "server/net/client_session.h"
#include "server/net/connection_manager.h"
#include "server/social/dm_relay.h"

namespace orvane::server {

namespace {

// Who may fetch an item: a private or encrypted channel's members and
// administrators; a conversation's participants alone; everyone else's items
// (soundboard audio and the like) are open to every member.
bool may_download(OrvaneServer& server, uint32_t user_id, const MediaStore::MediaInfo& info) {
    if (info.channel_id != 0) {
        bool found = false;
        const bool closed = server.channels->is_encrypted(info.channel_id) ||
                            server.channels->is_private(info.channel_id, found);
        return !closed || auth::is_administrator(server, user_id) ||
               server.channels->is_channel_member(info.channel_id, user_id);
    }
    if (info.dm_conversation_id != 0) return server.dm_relay->is_participant(info.dm_conversation_id, user_id);
    return true;
}

bool can_open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace

void OrvaneServer::handle_media_download(ClientSession& session, BinaryReader& reader) {
    MediaDownloadRequest request;
    if (!deserialize(reader, request)) return;
    const uint64_t id = request.media_id;
    auto refuse = [&](const char* text) {
        reply(*this, session, MessageType::MediaDownloadError, MediaDownloadError{id, text});
    };
    const std::optional<MediaStore::MediaInfo> info = media->get_media_info(id);
    // An upload still under way (or being stripped) is not a file yet.
    if (!info || media->upload_in_progress(id)) return refuse("Media not found");
    if (info->purged) return refuse("This file was removed from the server");
    if (!may_download(*this, session.user_id, *info)) return refuse("Access denied");
    if (media::is_waiting(session.downloads, id)) return;

    const std::string path = media->get_full_path(id);
    if (path.empty() || !can_open(path)) return refuse("Failed to open media file");

    PendingDownload entry;
    entry.media_id = id;
    entry.file_path = path;
    entry.size = info->size;
    const MediaDownloadStart start{id, info->size, info->mime_type, info->filename, info->is_encrypted};
    const SharedFrame frame = frame_for(MessageType::MediaDownloadStart, payload_of(start));
    if (!frame) return;  // logged by frame_for
    entry.start_packet = *frame;
    media::enqueue_download(session.downloads, std::move(entry));
    connections->mark_has_downloads(session.id);
    media::start_front_download(*this, session);  // its chunks come with the pass's share
}

void OrvaneServer::handle_media_download_cancel(ClientSession& session, BinaryReader& reader) {
    MediaDownloadCancel request;
    if (!deserialize(reader, request)) return;
    media::cancel_download(session.downloads, request.media_id);
}

void OrvaneServer::handle_media_download_ack(ClientSession& session, BinaryReader& reader) {
    MediaDownloadAck request;
    if (!deserialize(reader, request) || session.completed_downloads.count(request.media_id) == 0) return;
    const uint64_t id = request.media_id;
    if (!media->ack_download(id, session.user_id)) return;
    std::printf("[Server] All recipients downloaded encrypted media %llu \u2014 file purged\n",
                static_cast<unsigned long long>(id));
    const uint32_t uploader = media->get_uploader_id(id);
    if (uploader != 0) to_user(*this, uploader, MessageType::MediaDeliveredNotify, MediaDeliveredNotify{id});
}

}  // namespace orvane::server
