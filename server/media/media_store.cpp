// The whitelist and the life of an upload: start, chunks, finalisation and
// cancellation.
#include "server/media/media_store.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "common/ascii_text.h"
#include "server/db/database.h"
#include "server/media/jpeg_exif_file.h"
#include "server/media/media_files.h"
#include "server/media/upload_name.h"

namespace orvane::server {

namespace {

// Counted over every entry in `uploads_` by `begin_upload`; an upload stops counting once it is
// finalised or cancelled, so a fifth concurrent upload is refused until one ends.
constexpr size_t MAX_UPLOADS_PER_USER = 4;
// Multiplied in 64 bits, so even the largest `uint32_t` megabyte setting cannot overflow; 25 MB
// gives 26214400 bytes.
constexpr uint64_t BYTES_PER_MB = 1048576;

// Only `error` is set; `ok` stays false and `media_id` stays at its default.
MediaStore::UploadOutcome refused(std::string text) {
    MediaStore::UploadOutcome out;
    out.error = std::move(text);
    return out;
}

}  // namespace

MediaStore::MediaStore(Database& db, std::string media_dir) : db_(db), media_dir_(std::move(media_dir)) {
    std::error_code ec;
    // Any error is ignored here; `begin_upload` creates each file's parent folders itself.
    std::filesystem::create_directories(media_dir_, ec);  // start-up has made it already
}

// ---- whitelist

void MediaStore::set_whitelist(ServerConfig::FileWhitelistMode mode, const std::vector<std::string>& extensions,
                               uint32_t max_file_size_mb) {
    // Checked only in `begin_upload`, so uploads already started finish under the old rules.
    whitelist_ = Whitelist{mode, extensions, max_file_size_mb};
}

uint64_t MediaStore::max_file_bytes() const { return whitelist_.max_file_size_mb * BYTES_PER_MB; }

// Built once on the first call and shared; compared with the lower-cased extension including its
// dot.
const std::unordered_set<std::string>& MediaStore::safe_extensions() {
    static const std::unordered_set<std::string> safe = {
        ".txt", ".pdf", ".doc",  ".docx", ".xls", ".xlsx", ".ppt", ".pptx", ".odt", ".ods",
        ".odp", ".csv", ".json", ".xml",  ".zip", ".tar",  ".gz",  ".7z",   ".rar", ".log",
        ".md",  ".rtf", ".png",  ".jpg",  ".jpeg", ".gif", ".webp", ".webm", ".mp4", ".mkv",
        ".avi", ".mov", ".wav",  ".mp3",  ".ogg", ".flac", ".m4a", ".aac",  ".opus"};
    return safe;
}

bool MediaStore::is_allowed_file(std::string_view filename) const {
    using Mode = ServerConfig::FileWhitelistMode;
    if (whitelist_.mode == Mode::All) return true;
    // The last dot decides: "a.tar.gz" gives ".gz", "PHOTO.JPG" gives ".jpg" after lowering, and a
    // name without a dot is refused unless the mode is All.
    const size_t dot = filename.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string ext = orvane::lower(filename.substr(dot));
    if (whitelist_.mode == Mode::Safe) return safe_extensions().contains(ext);
    // A mode this server does not know (stored or sent as a number) lets no
    // plain upload through rather than guess what it was meant to allow.
    if (whitelist_.mode != Mode::Custom) return false;
    // Entries are compared lower-cased with `ext`, which includes the dot, so an entry written as
    // "png" never matches ".png".
    return std::any_of(whitelist_.extensions.begin(), whitelist_.extensions.end(),
                       [&](const std::string& allowed) { return orvane::lower(allowed) == ext; });
}

// ---- uploads

MediaStore::UploadOutcome MediaStore::begin_upload(uint32_t user_id, uint32_t channel_id, const std::string& filename,
                                                   uint32_t size, const std::string& mime_type, bool encrypted,
                                                   uint64_t dm_conversation_id) {
    owner_.check();
    // Counts by scanning every upload in progress; the refusal message tells the user to wait.
    const auto mine = std::count_if(uploads_.begin(), uploads_.end(),
                                    [&](const auto& entry) { return entry.second.user_id == user_id; });
    if (static_cast<size_t>(mine) >= MAX_UPLOADS_PER_USER)
        return refused("Too many uploads in progress. Wait for one to finish.");
    // Encrypted uploads skip the extension check entirely; the size check below still applies.
    if (!encrypted && !is_allowed_file(filename)) {
        std::printf("[Media] Upload rejected for '%s': file type not allowed\n", media::log_name(filename).c_str());
        return refused("File type not allowed by server whitelist");
    }
    const uint32_t max_mb = whitelist_.max_file_size_mb;
    // `size` is a `uint32_t`, so no upload can announce more than 4294967295 bytes whatever the
    // setting.
    if (size > max_file_bytes()) {
        std::printf("[Media] Upload rejected for '%s': too large (%u bytes, max %uMB)\n",
                    media::log_name(filename).c_str(), size, max_mb);
        return refused("File too large (max " + std::to_string(max_mb) + "MB)");
    }

    // One reading serves the row and the idle clock, so both name the same start.
    const int64_t now = now_ms();
    uint64_t media_id = 0;
    {
        auto stmt = db_.prepare(
            "INSERT INTO media (filename, stored_path, mime_type, size_bytes, uploader_id, channel_id, uploaded_at, "
            "is_encrypted, dm_conversation_id) VALUES (?, '', ?, ?, ?, ?, ?, ?, ?)");
        if (!stmt.valid()) return refused("Database error");
        stmt.bind_text(1, filename);
        stmt.bind_text(2, mime_type);
        stmt.bind_int64(3, size);
        stmt.bind_int64(4, user_id);
        stmt.bind_int64(5, channel_id);
        stmt.bind_int64(6, now);
        stmt.bind_int(7, encrypted ? 1 : 0);
        stmt.bind_int64(8, static_cast<int64_t>(dm_conversation_id));
        if (!stmt.execute()) return refused("Failed to create media record");
        media_id = static_cast<uint64_t>(stmt.last_insert_id());
    }
    const std::string stored_path = generate_path(media_id, filename);
    {
        auto stmt = db_.prepare("UPDATE media SET stored_path = ? WHERE id = ?");
        stmt.bind_text(1, stored_path);
        stmt.bind_int64(2, static_cast<int64_t>(media_id));
        (void)stmt.execute();  // the open below decides whether the upload starts
    }
    const std::string path = full_path(stored_path);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file.is_open()) {
        std::fprintf(stderr, "[Media] Cannot create %s\n", path.c_str());
        // The row is removed again so no media row is left pointing at a file that was never made.
        delete_row(media_id);
        return refused("Failed to create file");
    }

    // The upload is registered only after its file is open, so every entry in `uploads_` has an
    // open file.
    ActiveUpload& upload = uploads_[media_id];
    upload.media_id = media_id;
    upload.user_id = user_id;
    upload.stored_path = stored_path;
    upload.expected_size = size;
    upload.last_activity_ms = now;
    upload.mime_type = mime_type;
    upload.is_encrypted = encrypted;
    upload.file = std::move(file);
    UploadOutcome out;
    out.ok = true;
    out.media_id = media_id;
    return out;
}

bool MediaStore::is_uploader(uint64_t media_id, uint32_t user_id) {
    owner_.check();
    const auto it = uploads_.find(media_id);
    return it != uploads_.end() && it->second.user_id == user_id;
}

bool MediaStore::write_chunk(uint64_t media_id, uint32_t offset, const uint8_t* data, uint64_t length) {
    owner_.check();
    const auto it = uploads_.find(media_id);
    if (it == uploads_.end()) return false;
    ActiveUpload& upload = it->second;
    // Chunks must arrive in order with no gap or repeat, and must not go past the announced size;
    // the subtraction cannot underflow since `received` never exceeds `expected_size`. Example:
    // expected 1000, received 600, a 500-byte chunk is refused.
    if (!upload.file.is_open() || upload.write_failed || offset != upload.received ||
        length > upload.expected_size - upload.received)
        return false;
    if (length > 0) {
        upload.file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(length));
        if (!upload.file) {
            // Part of the chunk may be on disk: no later chunk can line up again.
            upload.write_failed = true;
            std::fprintf(stderr, "[Media] Write failed for upload %llu (%s)\n",
                         static_cast<unsigned long long>(media_id), full_path(upload.stored_path).c_str());
            return false;
        }
    }
    // The cast is exact because the check above keeps `length` at most `expected_size - received`.
    upload.received += static_cast<uint32_t>(length);
    upload.last_activity_ms = now_ms();
    return true;
}

void MediaStore::end_strip(uint64_t media_id) {
    owner_.check();
    // Pairs with the deferred strip in `finalize_upload`; until then `upload_in_progress` stays
    // true for the id.
    stripping_.erase(media_id);
}

bool MediaStore::upload_in_progress(uint64_t media_id) {
    owner_.check();
    return uploads_.count(media_id) != 0 || stripping_.count(media_id) != 0;
}

MediaStore::UploadOutcome MediaStore::finalize_upload(uint64_t media_id, bool defer_strip) {
    owner_.check();
    const auto it = uploads_.find(media_id);
    if (it == uploads_.end()) return refused("Upload not found");
    ActiveUpload& upload = it->second;
    const std::string path = full_path(upload.stored_path);

    // Closing flushes the buffer, so a write failure that `write_chunk` could not see shows up
    // only here.
    upload.file.close();
    if (upload.file.fail() && !upload.write_failed) {
        // Buffered bytes that did not reach the disk.
        upload.write_failed = true;
        std::fprintf(stderr, "[Media] Write failed for upload %llu (%s)\n",
                     static_cast<unsigned long long>(media_id), path.c_str());
    }
    // Removes the file, the row and the entry together; `it` is erased last, after `path` and
    // `media_id` were read.
    auto discard = [&](const char* text) {
        media_files::remove_quietly(path);
        delete_row(media_id);
        uploads_.erase(it);
        return refused(text);
    };
    if (upload.write_failed || upload.received != upload.expected_size) return discard("Size mismatch");
    if (!upload.is_encrypted && !image_type_matches(upload.mime_type, path))
        return discard("File content does not match its type");

    UploadOutcome out;
    const std::string lowered = orvane::lower(upload.stored_path);
    // JPEG is decided from the stored path's text, not the file's content.
    const bool jpeg = lowered.find(".jpg") != std::string::npos || lowered.find(".jpeg") != std::string::npos;
    if (!upload.is_encrypted && jpeg) {
        // With `defer_strip` the caller gets `strip_path` to strip elsewhere and must call
        // `end_strip`; `stripping_` keeps the id counted as in progress meanwhile.
        if (defer_strip) {
            out.strip_path = path;
            stripping_.insert(media_id);
        } else if (strip_jpeg_exif_file(path)) refresh_size(media_id);
    }
    out.ok = true;
    out.media_id = media_id;
    out.is_encrypted = upload.is_encrypted;
    // Erased only now, because `upload` refers into the map until here.
    uploads_.erase(it);
    std::printf("[Media] Upload complete: id=%llu\n", static_cast<unsigned long long>(media_id));
    return out;
}

void MediaStore::cancel_upload(ActiveUpload& upload, const char* reason) {
    // The stream is closed before the file is removed; the caller erases the map entry afterwards.
    upload.file.close();
    media_files::remove_quietly(full_path(upload.stored_path));
    delete_row(upload.media_id);
    std::printf("[Media] Cancelled upload %llu for user %u (%s)\n", static_cast<unsigned long long>(upload.media_id),
                upload.user_id, reason);
}

template <typename Pred>
void MediaStore::cancel_where(Pred pred, const char* reason) {
    owner_.check();
    for (auto it = uploads_.begin(); it != uploads_.end();) {
        if (pred(it->second)) {
            cancel_upload(it->second, reason);
            // `erase` returns the next iterator, so the loop continues safely while removing.
            it = uploads_.erase(it);
        } else {
            ++it;
        }
    }
}

void MediaStore::cancel_uploads_for_user(uint32_t user_id) {
    cancel_where([user_id](const ActiveUpload& u) { return u.user_id == user_id; }, "disconnected");
}

void MediaStore::cancel_stale_uploads(int64_t idle_ms, int64_t now) {
    // Strictly greater: with `idle_ms` 60000 and last activity at 1000, an upload survives at
    // 61000 and is cancelled at 61001.
    cancel_where([=](const ActiveUpload& u) { return now - u.last_activity_ms > idle_ms; }, "idle");
}

void MediaStore::cancel_all_uploads() {
    cancel_where([](const ActiveUpload&) { return true; }, "shutdown");
}

void MediaStore::delete_row(uint64_t media_id) {
    auto stmt = db_.prepare("DELETE FROM media WHERE id = ?");
    stmt.bind_int64(1, static_cast<int64_t>(media_id));
    (void)stmt.execute();  // a row left behind has been logged by the database
}

}  // namespace orvane::server
