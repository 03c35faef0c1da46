// Media uploads: the start (rights, quota and gate checked here, the rest in
// the media store), the chunks (never answered) and the completion, which
// keeps a valid thumbnail and preview and strips a finished JPEG's metadata
// on the work pool before the uploader hears the result.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/protocol/media_records.h"
#include "server/admin/member_gate.h"
#include "server/auth/rights.h"
#include "server/channels/channel_manager.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"
#include "server/media/jpeg_exif_file.h"
#include "server/media/media_store.h"
#include "server/media/storage_report.h"
#include "server/media/upload_name.h"
#include "server/net/client_session.h"
#include "server/net/connection_manager.h"
#include "server/social/dm_relay.h"

namespace orvane::server {
namespace {

// The largest preview kept, and the largest thumbnail: every broadcast of the
// item carries its thumbnail.
constexpr size_t MAX_PREVIEW_BYTES = 262144;

bool starts_with_bytes(const std::vector<uint8_t>& data, std::string_view magic) {
    if (data.size() < magic.size()) return false;
    for (size_t i = 0; i < magic.size(); ++i)
        if (data[i] != static_cast<uint8_t>(magic[i])) return false;
    return true;
}

constexpr std::string_view PNG_MAGIC{"\x89PNG", 4};
constexpr std::string_view JPEG_MAGIC{"\xFF\xD8\xFF", 3};

// Types a client shows inline; judged case-sensitively, so "Image/PNG" is a file.
bool is_media_type(const std::string& mime) {
    return mime.size() >= 6 && (mime.starts_with("image/") || mime.starts_with("video/"));
}

bool thumbnail_is_image(const std::vector<uint8_t>& t) {
    return t.size() >= 4 && (starts_with_bytes(t, PNG_MAGIC) || starts_with_bytes(t, JPEG_MAGIC) ||
                             starts_with_bytes(t, "GIF8") || starts_with_bytes(t, "BM"));
}

bool preview_is_image(const std::vector<uint8_t>& p, const std::string& mime) {
    if (mime == "image/png") return p.size() >= 8 && starts_with_bytes(p, PNG_MAGIC);
    if (mime == "image/jpeg") return starts_with_bytes(p, JPEG_MAGIC);
    return false;
}

// Keeps what passes its tests; a bad or oversized thumbnail or preview is
// dropped quietly.
void keep_thumbnail_and_preview(MediaStore& media, uint64_t media_id, const MediaUploadComplete& request) {
    if (request.thumbnail.size() <= MAX_PREVIEW_BYTES && thumbnail_is_image(request.thumbnail))
        (void)media.set_thumbnail(media_id, request.thumbnail);
    if (request.preview.empty() || request.preview.size() > MAX_PREVIEW_BYTES) return;
    const std::optional<MediaStore::MediaInfo> item = media.get_media_info(media_id);
    if (!item || item->channel_id == 0 || item->dm_conversation_id != 0) return;
    if (!item->mime_type.starts_with("image/") || item->mime_type == "image/gif") return;
    if (!preview_is_image(request.preview, request.preview_mime_type)) return;
    (void)media.store_preview(media_id, request.preview, request.preview_mime_type);
}

}  // namespace

void OrvaneServer::handle_media_upload_start(ClientSession& session, BinaryReader& reader) {
    MediaUploadStart request;
    if (!deserialize(reader, request)) return;
    auto refuse = [&](const std::string& text) {
        reply(*this, session, MessageType::MediaUploadAck, MediaUploadAck{false, 0, text});
    };
    const uint32_t user = session.user_id;
    if (!rate_limiter->allow(Rate::Media, std::to_string(user)))
        return refuse("Upload rate limit exceeded. Please wait.");

    uint32_t channel_id = request.channel_id;
    const uint64_t conversation = request.dm_conversation_id;
    bool encrypted = false;
    if (conversation != 0) {
        if (!dm_relay->is_participant(conversation, user)) return refuse("Not a participant of this conversation");
        channel_id = 0;
        encrypted = request.is_encrypted;
    } else if (channel_id != 0) {
        const bool media_type = is_media_type(request.mime_type);
        if (!auth::has_channel_right(*this, user, channel_id, media_type ? UPLOAD_MEDIA : UPLOAD_FILES))
            return refuse(media_type ? "You don't have permission to upload media"
                                     : "You don't have permission to upload files");
        encrypted = request.is_encrypted && channels->is_encrypted(channel_id);
    } else if (!auth::has_server_right(*this, user, MANAGE_SOUNDBOARD)) {
        return refuse("You don't have permission to manage the soundboard");
    }

    const std::string gate = admin::posting_block_reason(admin::gate_config(*this), admin::member_status(*this, session), now_ms());
    if (!gate.empty()) return refuse(gate);
    if (!encrypted && conversation == 0 && channel_id != 0) {
        const std::string full = media::check_storage_quota(*this, session, request.size);
        if (!full.empty()) return refuse(full);
    }
    // The whitelist judges the name that is stored and shown, not the one sent.
    const std::string filename = media::clean_upload_name(request.filename);
    if (filename.empty()) {
        std::printf("[Media] Upload rejected for '%s': file type not allowed\n",
                    media::log_name(request.filename).c_str());
        return refuse("File type not allowed by server whitelist");
    }
    const MediaStore::UploadOutcome out = media->begin_upload(user, channel_id, filename, request.size,
                                                              request.mime_type, encrypted, conversation);
    reply(*this, session, MessageType::MediaUploadAck, MediaUploadAck{out.ok, out.ok ? out.media_id : 0, out.error});
}

void OrvaneServer::handle_media_upload_chunk(ClientSession& session, BinaryReader& reader) {
    MediaUploadChunkView request;  // the data stays in the frame
    if (!deserialize(reader, request) || !media->is_uploader(request.media_id, session.user_id)) return;
    // A refused chunk shows later as "Size mismatch" at completion.
    (void)media->write_chunk(request.media_id, request.offset, request.data.data(), request.data.size());
}

void OrvaneServer::handle_media_upload_complete(ClientSession& session, BinaryReader& reader) {
    MediaUploadComplete request;
    if (!deserialize(reader, request) || !media->is_uploader(request.media_id, session.user_id)) return;
    const MediaStore::UploadOutcome out = media->finalize_upload(request.media_id, true);
    if (out.ok && !out.is_encrypted) keep_thumbnail_and_preview(*media, out.media_id, request);
    const MediaUploadResult result{out.ok, out.ok ? out.media_id : 0, out.error};
    if (out.strip_path.empty()) return reply(*this, session, MessageType::MediaUploadResult, result);

    const uint64_t media_id = out.media_id;
    const uint32_t session_id = session.id;
    const uint32_t user = session.user_id;
    auto rewritten = std::make_shared<bool>(false);
    const bool queued = work_pool->submit(
        [rewritten, path = out.strip_path] { *rewritten = strip_jpeg_exif_file(path); },
        [this, rewritten, media_id, session_id, user, result] {
            // The size follows the stripped file even when the uploader left.
            if (*rewritten) media->refresh_size(media_id);
            media->end_strip(media_id);
            ClientSession* s = connections->get_session(session_id);
            if (s && s->user_id == user) reply(*this, *s, MessageType::MediaUploadResult, result);
        });
    if (queued) return;
    // Pool full: strip here rather than keep the metadata or the uploader waiting.
    if (strip_jpeg_exif_file(out.strip_path)) media->refresh_size(media_id);
    media->end_strip(media_id);
    reply(*this, session, MessageType::MediaUploadResult, result);
}

}  // namespace orvane::server
