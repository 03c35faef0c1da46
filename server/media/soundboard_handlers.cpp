// The soundboard: upload (a WAV is kept, MP3, Ogg and FLAC are converted on
// the work pool, one at a time), list, play, delete and update. Every change
// re-sends the list, read and framed once, to every logged-in session.
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "common/clock.h"
#include "common/page_budget.h"
#include "common/protocol/soundboard_records.h"
#include "common/utf8_cut.h"
#include "server/auth/permissions.h"
#include "server/auth/rights.h"
#include "server/auth/role_manager.h"
#include "server/channels/channel_manager.h"
#include "server/core/interval_log.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"
#include "server/db/pass_transaction.h"
#include "server/media/media_store.h"
#include "server/media/sound_conversion.h"
#include "server/media/soundboard_store.h"
#include "server/net/client_session.h"
#include "server/net/connection_manager.h"

namespace orvane::server {
namespace {

// Checked against the name's byte size, so a multi-byte character counts several times toward the
// 32.
constexpr size_t MAX_NAME_BYTES = 32;
// Room for any emoji sequence or custom emoji name; keeps the list, which
// every member receives whole, far below a frame.
constexpr size_t MAX_EMOJI_BYTES = 64;

constexpr const char* NO_RIGHT = "You don't have permission to manage the soundboard";
constexpr const char* BAD_NAME = "Sound name must be 1-32 characters";
constexpr const char* NO_MEDIA = "Referenced media file does not exist";
constexpr const char* BAD_FORMAT = "Unrecognized audio format. Supported: WAV, MP3, OGG, FLAC.";
// Sent only for non-WAV uploads while ffmpeg_available is false; WAV uploads never need the
// converter.
constexpr const char* NO_CONVERTER =
    "Non-WAV audio format. Server does not have ffmpeg installed for auto-conversion. Please upload a WAV file "
    "or ask the server admin to install ffmpeg.";
// The uploader sees only this text; conversion_failed logs the detailed reason to stderr.
constexpr const char* CONVERT_FAILED = "Failed to convert audio to WAV. Please upload a WAV file.";
constexpr const char* TOO_FAST = "Too many changes. Please wait.";
constexpr const char* CONVERTER = "ffmpeg";

// A server-wide right, not a per-channel one; upload and delete ask it explicitly, and update
// returns without a reply when it is missing.
bool may_manage(OrvaneServer& server, const ClientSession& session) {
    return auth::has_server_right(server, session.user_id, MANAGE_SOUNDBOARD);
}

// Keyed by user id under Rate::Moderation, so upload, delete and update draw on one budget per
// member across all of that member's sessions.
bool changes_allowed(OrvaneServer& server, const ClientSession& session) {
    return server.rate_limiter->allow(Rate::Moderation, std::to_string(session.user_id));
}

// A sound upload as the work pool's completion needs it: everything by value,
// the uploader's session found again by id.
struct SoundRequest {
    // The uploader is later found again by this id, and the work pool receives it with the
    // conversion.
    uint32_t session_id = 0;
    uint32_t user_id = 0;
    std::string username;
    std::string name;
    std::string emoji_id;
    uint64_t media_id = 0;
};

// The uploader's session, while it is still the same member's.
ClientSession* uploader(OrvaneServer& server, const SoundRequest& req) {
    // The user check keeps an answer from reaching a different member who now holds the same
    // session id.
    ClientSession* s = server.connections->get_session(req.session_id);
    return s != nullptr && s->user_id == req.user_id ? s : nullptr;
}

// Does nothing when the uploader has gone; callers still save and broadcast.
void answer(OrvaneServer& server, const SoundRequest& req, bool ok, uint32_t id, const std::string& message) {
    if (ClientSession* s = uploader(server, req))
        reply(server, *s, MessageType::SoundboardUploadResponse, SoundboardUploadResponse{ok, id, message});
}

void send_list_to_all(OrvaneServer& server) {
    // Static, so the throttle on the "list cut" message is shared by every broadcast for the life
    // of the process.
    static IntervalLog cut_log;
    SoundboardListResponse list;
    // If the list query cannot be prepared, an empty list is sent to everyone.
    if (auto rows = soundboard::list(*server.db)) list.sounds = std::move(*rows);
    const size_t all = list.sounds.size();
    uint64_t unlogged = 0;
    // cut_to_page trims the list so it fits one frame; the log line is printed only when cut_log
    // says it is due, and unlogged carries the count it reports.
    if (cut_to_page(list.sounds) && cut_log.due(now_ms(), unlogged))
        std::fprintf(stderr, "[Soundboard] List cut to %zu of %zu sounds to fit one frame (%" PRIu64 " more)\n",
                     list.sounds.size(), all, unlogged);
    to_sessions(server, MessageType::SoundboardListResponse, list);
}

// 0 for a missing file, which sound_duration_sec turns into a duration of 0.
uint64_t file_bytes(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<uint64_t>(size);
}

// Stores the sound for the media file as it now is, answers the uploader if
// still connected and shows the new list to everyone.
void store_sound(OrvaneServer& server, const SoundRequest& req) {
    // The size is read now, after any conversion has replaced the file, so the duration follows
    // the WAV that is actually stored.
    const uint64_t size = file_bytes(server.media->get_full_path(req.media_id));
    const soundboard::InsertOutcome out = soundboard::insert(
        *server.db, {req.name, req.media_id, req.emoji_id, media::sound_duration_sec(size), req.user_id, now_ms()});
    if (out.status == soundboard::InsertStatus::NotPrepared) return answer(server, req, false, 0, "Database error");
    if (out.status == soundboard::InsertStatus::Failed) return answer(server, req, false, 0, "Failed to save sound");
    // The audit entry records sound id 0 and the sound's name; the new id reaches only the
    // uploader.
    server.log_audit(req.user_id, req.username, "soundboard_upload", "soundboard", 0, req.name, "");
    answer(server, req, true, out.id, "");
    // req is copied into the closure because the print runs later, through after_commit.
    after_commit(*server.db, [req, id = out.id] {
        std::printf("[Soundboard] User %u (%s) uploaded sound '%s' (id=%u, media=%llu)\n", req.user_id,
                    req.username.c_str(), req.name.c_str(), id, static_cast<unsigned long long>(req.media_id));
    });
    send_list_to_all(server);
}

void conversion_failed(OrvaneServer& server, const SoundRequest& req, const std::string& why) {
    std::fprintf(stderr, "[Soundboard] Conversion of media %llu failed: %s\n",
                 static_cast<unsigned long long>(req.media_id), why.c_str());
    answer(server, req, false, 0, CONVERT_FAILED);
}

// Main thread, after the converter ended. The media may have gone meanwhile;
// the uploader may have left (the sound is saved either way).
void finish_conversion(OrvaneServer& server, const SoundRequest& req, const std::string& in_path,
                       const std::string& out_path, media::ConversionResult result) {
    // Looked up again on the main thread because the media row may have changed while the child
    // was running.
    const std::optional<MediaStore::MediaInfo> info = server.media->get_media_info(req.media_id);
    std::error_code ec;
    // The converted file is used only if the media still exists, is not purged and still lives at
    // the path that was converted; otherwise the output is deleted.
    if (result.ok && (!info || info->purged || server.media->get_full_path(req.media_id) != in_path)) {
        std::filesystem::remove(out_path, ec);
        result = {false, 0, "the media was removed meanwhile"};
    }
    // One rename replaces the file: a failed move leaves the upload as it was.
    if (result.ok && (std::filesystem::rename(out_path, in_path, ec), ec)) {
        std::filesystem::remove(out_path, ec);
        result = {false, 0, "cannot move the converted file into place: " + ec.message()};
    }
    if (!result.ok) {
        conversion_failed(server, req, result.why);
    } else {
        (void)server.media->set_converted(req.media_id, result.bytes);
        // info is set here: a missing info would already have turned result into a failure above.
        std::printf("[Soundboard] Converted %s -> WAV (%llu bytes)\n", info->mime_type.c_str(),
                    static_cast<unsigned long long>(result.bytes));
        store_sound(server, req);
    }
    // Runs on every path, success or failure, to close the conversion opened by queue_conversion.
    server.media->end_conversion(req.media_id);
}

// Runs when the conversion's turn comes; ends it at once when it cannot run.
void start_conversion(OrvaneServer& server, const SoundRequest& req, media::AudioFormat format) {
    const std::string in_path = server.media->get_full_path(req.media_id);
    // An empty path means the media is gone; the conversion is closed at once instead of being
    // handed to the pool.
    if (in_path.empty()) {
        conversion_failed(server, req, "the media was removed meanwhile");
        return server.media->end_conversion(req.media_id);
    }
    const std::string out_path = media::converted_path(in_path);
    const uint64_t max_bytes = server.media->max_file_bytes();
    const std::chrono::milliseconds limit = server.media->conversion_limit();
    // The child is killed as soon as server.stopping is set.
    const std::atomic<bool>* cancel = &server.stopping;  // the pool is joined before the server goes
    OrvaneServer* srv = &server;
    // The first lambda runs on the pool with copied values only; the second runs afterwards and
    // takes the server through srv.
    const bool queued = server.work_pool->submit_for(
        req.session_id,
        [format, in_path, out_path, max_bytes, limit, cancel] {
            return media::convert_to_wav(CONVERTER, format, in_path, out_path, max_bytes, limit, cancel);
        },
        [srv, req, in_path, out_path](uint32_t, media::ConversionResult result) {
            finish_conversion(*srv, req, in_path, out_path, std::move(result));
        });
    if (queued) return;
    // When the pool refuses the job, the uploader hears of it and the conversion is closed here,
    // since finish_conversion will never run.
    conversion_failed(server, req, "the work pool is full");
    server.media->end_conversion(req.media_id);
}

}  // namespace

void OrvaneServer::handle_soundboard_upload(ClientSession& session, BinaryReader& reader) {
    SoundboardUpload request;
    if (!deserialize(reader, request)) return;
    auto refuse = [&](const char* text) {
        reply(*this, session, MessageType::SoundboardUploadResponse, SoundboardUploadResponse{false, 0, text});
    };
    // Checks run in order: right, name, rate; each failure answers with its own text.
    if (!may_manage(*this, session)) return refuse(NO_RIGHT);
    if (request.name.empty() || request.name.size() > MAX_NAME_BYTES) return refuse(BAD_NAME);
    if (!changes_allowed(*this, session)) return refuse(TOO_FAST);

    // Only a finished file of the uploader's own that others can read may
    // become a sound: nobody converts another member's file in place.
    const uint64_t media_id = request.media_id;
    const std::optional<MediaStore::MediaInfo> info = media->get_media_info(media_id);
    // Each of these cases, including media owned by another member or still uploading or
    // converting, gets the same NO_MEDIA answer.
    if (!info || info->is_encrypted || info->purged || media->get_uploader_id(media_id) != session.user_id ||
        media->upload_in_progress(media_id) || media->conversion_pending(media_id))
        return refuse(NO_MEDIA);

    // The format comes from the stored bytes, not from the client's MIME type.
    const media::AudioFormat format = media::read_audio_format(media->get_full_path(media_id));
    if (format == media::AudioFormat::Unknown) return refuse(BAD_FORMAT);

    SoundRequest req{session.id, session.user_id, session.username, request.name,
                     std::string(utf8_prefix(request.emoji_id, MAX_EMOJI_BYTES)), media_id};
    // A WAV is stored as uploaded, so it works even without a converter.
    if (format == media::AudioFormat::Wav) return store_sound(*this, req);
    if (!ffmpeg_available) return refuse(NO_CONVERTER);

    // start_conversion runs when this media's turn comes; unless the queue is full, the uploader's
    // answer comes later from store_sound or conversion_failed.
    const MediaStore::ConversionSlot slot =
        media->queue_conversion(media_id, [this, req, format] { start_conversion(*this, req, format); });
    if (slot == MediaStore::ConversionSlot::Full) {
        std::fprintf(stderr, "[Soundboard] Conversion queue full: media %llu refused\n",
                     static_cast<unsigned long long>(media_id));
        refuse(CONVERT_FAILED);
    }
}

void OrvaneServer::handle_soundboard_list(ClientSession& session) {
    SoundboardListResponse list;
    if (auto rows = soundboard::list(*db)) list.sounds = std::move(*rows);
    (void)cut_to_page(list.sounds);  // logged where a change sends it to all
    reply(*this, session, MessageType::SoundboardListResponse, list);
}

void OrvaneServer::handle_soundboard_play(ClientSession& session, BinaryReader& reader) {
    SoundboardPlay request;
    if (!deserialize(reader, request)) return;
    const uint32_t channel = session.voice_channel_id;
    // A member outside voice, over the play rate, or naming an unknown sound is ignored with no
    // reply; only a soundboard mute gets a notice.
    if (channel == 0) return;
    const uint32_t player = session.user_id;
    if (roles->is_soundboard_muted(player)) return notice(*this, session, "You are soundboard muted by an admin.");
    if (!rate_limiter->allow(Rate::SoundboardPlay, std::to_string(player))) return;
    if (!soundboard::exists(*db, request.sound_id)) return;
    // Goes to every session in the player's voice channel, the player's own included.
    to_sessions(*this, MessageType::SoundboardPlay, SoundboardPlay{request.sound_id, player},
                [channel](const ClientSession& s) { return s.voice_channel_id == channel; });
}

void OrvaneServer::handle_soundboard_delete(ClientSession& session, BinaryReader& reader) {
    SoundboardDelete request;
    if (!deserialize(reader, request)) return;
    auto answer = [&](bool ok, const char* text) {
        reply(*this, session, MessageType::SoundboardDeleteResponse, SoundboardDeleteResponse{ok, text});
    };
    if (!may_manage(*this, session)) return answer(false, NO_RIGHT);
    if (!changes_allowed(*this, session)) return answer(false, TOO_FAST);
    // remove fails only when its statement cannot be prepared, so deleting an unknown id still
    // answers ok and re-sends the list.
    if (!soundboard::remove(*db, request.sound_id)) return answer(false, "Database error");
    log_audit(session.user_id, session.username, "soundboard_delete", "soundboard", request.sound_id, "", "");
    answer(true, "");
    // Any channel entry sound that uses this sound is cleared along with the row.
    channels->clear_entry_sound(request.sound_id);
    after_commit(*db, [user = session.user_id, name = session.username, sound = request.sound_id] {
        std::printf("[Soundboard] User %u (%s) deleted sound id=%u\n", user, name.c_str(), sound);
    });
    send_list_to_all(*this);
}

void OrvaneServer::handle_soundboard_update(ClientSession& session, BinaryReader& reader) {
    SoundboardUpdate request;
    // Update sends no response: a failed right, rate or decode check returns silently.
    if (!deserialize(reader, request) || !may_manage(*this, session) || !changes_allowed(*this, session)) return;
    const std::string emoji(utf8_prefix(request.emoji_id, MAX_EMOJI_BYTES));
    // As with remove, an unknown id still counts as done and leads to the audit entry and
    // broadcast.
    if (!soundboard::set_emoji(*db, request.sound_id, emoji)) return;
    log_audit(session.user_id, session.username, "soundboard_update", "soundboard", request.sound_id, "", "");
    after_commit(*db, [user = session.user_id, name = session.username, sound = request.sound_id, emoji] {
        std::printf("[Soundboard] User %u (%s) updated emoji for sound id=%u to '%s'\n", user, name.c_str(), sound,
                    emoji.c_str());
    });
    send_list_to_all(*this);
}

}  // namespace orvane::server
