// The media store's stored items: names and content checks, previews, reads,
// removal and the delivery tracking of encrypted files. No lock: these touch
// rows and finished files only.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "server/db/database.h"
#include "server/media/media_files.h"
#include "server/media/gif_library_store.h"
#include "server/media/media_store.h"
#include "server/media/upload_name.h"

#include "common/ascii_text.h"

namespace orvane::server {

namespace {

// Longest magic number checked; a shorter file fails every tested type.
constexpr size_t MAGIC_BYTES = 8;

// Compares the first magic.size() bytes, so `bytes` must hold at least that many;
// image_type_matches passes its eight-byte buffer.
bool starts_with(const unsigned char* bytes, std::string_view magic) {
    return std::equal(magic.begin(), magic.end(), bytes,
                      [](char m, unsigned char b) { return static_cast<unsigned char>(m) == b; });
}

// Accepts exactly "GIF87a" and "GIF89a": "GIF8", then '7' or '9', then 'a'.
bool gif_magic(const unsigned char* b) { return starts_with(b, "GIF8") && (b[4] == '7' || b[4] == '9') && b[5] == 'a'; }

}  // namespace

bool MediaStore::image_type_matches(const std::string& mime_type, const std::string& full_path) {
    // The type is lowercased first, so "IMAGE/PNG" is checked as PNG.
    const std::string type = orvane::lower(mime_type);
    const bool png = type == "image/png";
    const bool jpeg = type == "image/jpeg" || type == "image/jpg";
    const bool gif = type == "image/gif";
    if (!png && !jpeg && !gif) return true;  // other types are not read

    // Eight bytes are always read, though JPEG tests only three, so a claimed PNG, JPEG or GIF
    // whose file is shorter than eight bytes or cannot be opened fails.
    unsigned char head[MAGIC_BYTES] = {};
    std::ifstream in(full_path, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(head), MAGIC_BYTES)) return false;
    if (png) return starts_with(head, "\x89PNG\r\n\x1a\n");
    if (jpeg) return starts_with(head, "\xFF\xD8\xFF");
    return gif_magic(head);
}

// For id 42 and "my photo (1).jpg" the kept characters give "myphoto1.jpg" and the path
// "42_myphoto1.jpg". Bytes of non-ASCII text are dropped too, so a name made only of them becomes
// "42_file".
std::string MediaStore::generate_path(uint64_t media_id, std::string_view filename) {
    std::string name;
    for (char c : filename) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_';
        if (keep) name += c;
    }
    if (name.empty()) name = "file";
    const std::string prefix = std::to_string(media_id) + "_";
    // The folder entry fits the file system's limit; the end (the type) is kept.
    const std::size_t room = media::MAX_UPLOAD_NAME_BYTES - prefix.size();
    // Characters are erased from the front: with N bytes of room, a longer name keeps its last N
    // bytes, its extension included.
    if (name.size() > room) name.erase(0, name.size() - room);
    return prefix + name;
}

// The preview gets its own media row, inserted first with an empty stored_path, because the path
// is built from the new row's id. Then the file is written, the path filled in, and the original
// pointed at the preview through preview_id.
uint64_t MediaStore::store_preview(uint64_t media_id, const std::vector<uint8_t>& image, const std::string& mime_type) {
    int64_t uploader = 0, channel = 0;
    {
        auto stmt = db_.prepare("SELECT uploader_id, channel_id FROM media WHERE id = ?");
        stmt.bind_int64(1, static_cast<int64_t>(media_id));
        // No original row: no preview row is inserted and 0 is returned.
        if (!stmt.step()) return 0;
        uploader = stmt.col_int64(0);
        channel = stmt.col_int64(1);
    }
    // Any type other than "image/png" gets a JPEG name.
    const std::string name = mime_type == "image/png" ? "preview.png" : "preview.jpg";
    uint64_t preview_id = 0;
    {
        // The preview takes the original's uploader and channel, is never encrypted, and points
        // back through preview_of.
        auto stmt = db_.prepare(
            "INSERT INTO media (filename, stored_path, mime_type, size_bytes, uploader_id, channel_id, uploaded_at, "
            "is_encrypted, dm_conversation_id, preview_of) VALUES (?, '', ?, ?, ?, ?, ?, 0, 0, ?)");
        stmt.bind_text(1, name);
        stmt.bind_text(2, mime_type);
        stmt.bind_int64(3, static_cast<int64_t>(image.size()));
        stmt.bind_int64(4, uploader);
        stmt.bind_int64(5, channel);
        stmt.bind_int64(6, now_ms());
        stmt.bind_int64(7, static_cast<int64_t>(media_id));
        if (!stmt.execute()) return 0;
        preview_id = static_cast<uint64_t>(stmt.last_insert_id());
    }
    const std::string stored_path = generate_path(preview_id, name);
    const std::string path = full_path(stored_path);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    out.close();
    // Checked after close, so a failure while flushing counts too. The partial file and the new
    // row are both removed, and no preview row is left behind.
    if (out.fail()) {
        media_files::remove_quietly(path);
        delete_row(preview_id);
        return 0;
    }
    {
        auto stmt = db_.prepare("UPDATE media SET stored_path = ? WHERE id = ?");
        stmt.bind_text(1, stored_path);
        stmt.bind_int64(2, static_cast<int64_t>(preview_id));
        (void)stmt.execute();  // logged by the database; the preview stays usable by id
    }
    // The original is linked last, once the preview's file is on disk.
    auto link = db_.prepare("UPDATE media SET preview_id = ? WHERE id = ?");
    link.bind_int64(1, static_cast<int64_t>(preview_id));
    link.bind_int64(2, static_cast<int64_t>(media_id));
    (void)link.execute();
    return preview_id;
}

// A missing row gives nullopt. A purged row is still returned, with purged set.
std::optional<MediaStore::MediaInfo> MediaStore::get_media_info(uint64_t media_id) {
    auto stmt = db_.prepare(
        "SELECT stored_path, mime_type, filename, size_bytes, is_encrypted, channel_id, dm_conversation_id, purged "
        "FROM media WHERE id = ?");
    stmt.bind_int64(1, static_cast<int64_t>(media_id));
    if (!stmt.step()) return std::nullopt;
    MediaInfo info;
    info.stored_path = stmt.col_text(0);
    info.mime_type = stmt.col_text(1);
    info.filename = stmt.col_text(2);
    info.size = stmt.col_u32(3);
    info.is_encrypted = stmt.col_int(4) != 0;
    info.channel_id = stmt.col_u32(5);
    info.dm_conversation_id = stmt.col_u64(6);
    info.purged = stmt.col_int(7) != 0;
    return info;
}

bool MediaStore::in_gif_library(uint64_t media_id) { return gif_library::contains(db_, media_id); }

bool MediaStore::set_thumbnail(uint64_t media_id, const std::vector<uint8_t>& image) {
    auto stmt = db_.prepare("UPDATE media SET thumbnail = ? WHERE id = ?");
    // A statement that failed to prepare returns false without binding anything.
    if (!stmt.valid()) return false;
    stmt.bind_blob(1, image);
    stmt.bind_int64(2, static_cast<int64_t>(media_id));
    return stmt.execute();
}

std::string MediaStore::get_full_path(uint64_t media_id) {
    auto stmt = db_.prepare("SELECT stored_path FROM media WHERE id = ?");
    stmt.bind_int64(1, static_cast<int64_t>(media_id));
    // Only a missing row gives the empty string. An empty stored_path, as on a preview whose path
    // update failed, still yields the media directory followed by "/".
    return stmt.step() ? full_path(stmt.col_text(0)) : std::string();
}

uint32_t MediaStore::get_uploader_id(uint64_t media_id) {
    auto stmt = db_.prepare("SELECT uploader_id FROM media WHERE id = ?");
    stmt.bind_int64(1, static_cast<int64_t>(media_id));
    return stmt.step() ? stmt.col_u32(0) : 0;
}

// Rewrites size_bytes from the file on disk. A missing row, an empty path or a file whose size
// cannot be read leaves the stored size as it was.
void MediaStore::refresh_size(uint64_t media_id) {
    std::string stored_path;
    {
        auto stmt = db_.prepare("SELECT stored_path FROM media WHERE id = ?");
        stmt.bind_int64(1, static_cast<int64_t>(media_id));
        if (!stmt.step()) return;
        stored_path = stmt.col_text(0);
    }
    if (stored_path.empty()) return;
    std::error_code ec;
    const auto size = std::filesystem::file_size(full_path(stored_path), ec);
    if (ec) return;
    auto stmt = db_.prepare("UPDATE media SET size_bytes = ? WHERE id = ?");
    stmt.bind_int64(1, static_cast<int64_t>(size));
    stmt.bind_int64(2, static_cast<int64_t>(media_id));
    (void)stmt.execute();  // the announced size stays; logged by the database
}

// A missing or already purged row returns false, so a second call does nothing. The preview is
// removed first through this same function, and its result is ignored.
bool MediaStore::remove_file(uint64_t media_id) {
    std::string filename, stored_path;
    uint64_t preview_id = 0;
    {
        auto stmt = db_.prepare("SELECT filename, stored_path, purged, preview_id FROM media WHERE id = ?");
        stmt.bind_int64(1, static_cast<int64_t>(media_id));
        if (!stmt.step() || stmt.col_int(2) != 0) return false;
        filename = stmt.col_text(0);
        stored_path = stmt.col_text(1);
        preview_id = stmt.col_u64(3);
    }
    if (preview_id != 0) (void)remove_file(preview_id);  // an already purged preview is fine
    // An empty stored_path has no file to delete, but the row is still marked purged below.
    if (!stored_path.empty()) media_files::remove_quietly(full_path(stored_path));
    {
        // The thumbnail is cleared together with the file, so a purged row keeps no image.
        auto stmt = db_.prepare("UPDATE media SET purged = 1, thumbnail = NULL WHERE id = ?");
        if (!stmt.valid()) return false;
        stmt.bind_int64(1, static_cast<int64_t>(media_id));
        (void)stmt.execute();  // logged by the database
    }
    gif_library::remove(db_, media_id);
    std::printf("[Media] Removed file: id=%llu (%s)\n", static_cast<unsigned long long>(media_id),
                media::log_name(filename).c_str());
    return true;
}

// Replaces the recipient list in one transaction: the old rows are deleted, the new ones inserted,
// and pending_downloads set to the rows actually inserted. Recipients {5, 9, 5} give rows for 5
// and 9 and a count of 2.
void MediaStore::set_pending_recipients(uint64_t media_id, const std::vector<uint32_t>& recipients) {
    Transaction tx(db_);
    auto clear = db_.prepare("DELETE FROM media_pending_recipients WHERE media_id = ?");
    if (!clear.valid()) return;
    clear.bind_int64(1, static_cast<int64_t>(media_id));
    (void)clear.execute();
    auto insert = db_.prepare("INSERT OR IGNORE INTO media_pending_recipients (media_id, user_id) VALUES (?, ?)");
    if (!insert.valid()) return;
    int64_t inserted = 0;
    for (uint32_t user : recipients) {
        // reset() lets the one prepared insert run again for each recipient.
        insert.reset();
        insert.bind_int64(1, static_cast<int64_t>(media_id));
        insert.bind_int64(2, user);
        // A recipient listed twice is one row: the count follows the rows.
        if (insert.execute() && insert.changes() == 1) ++inserted;
    }
    auto count = db_.prepare("UPDATE media SET pending_downloads = ? WHERE id = ?");
    count.bind_int64(1, inserted);
    count.bind_int64(2, static_cast<int64_t>(media_id));
    (void)count.execute();
    (void)tx.commit();  // logged by the database; rolled back as a whole
}

// Only encrypted files are tracked, so an unencrypted or missing row returns false at once. The
// user's recipient row is deleted, the rest are counted, pending_downloads is set to that count,
// and at zero the file is purged.
bool MediaStore::ack_download(uint64_t media_id, uint32_t user_id) {
    std::string stored_path;
    {
        auto stmt = db_.prepare("SELECT stored_path, is_encrypted FROM media WHERE id = ?");
        stmt.bind_int64(1, static_cast<int64_t>(media_id));
        if (!stmt.step() || stmt.col_int(1) == 0) return false;
        stored_path = stmt.col_text(0);
    }
    {
        auto stmt = db_.prepare("DELETE FROM media_pending_recipients WHERE media_id = ? AND user_id = ?");
        stmt.bind_int64(1, static_cast<int64_t>(media_id));
        stmt.bind_int64(2, user_id);
        if (!stmt.execute() || stmt.changes() == 0) return false;  // not a listed recipient
    }
    int64_t left = 0;
    {
        auto stmt = db_.prepare("SELECT COUNT(*) FROM media_pending_recipients WHERE media_id = ?");
        stmt.bind_int64(1, static_cast<int64_t>(media_id));
        if (!stmt.step()) return false;
        left = stmt.col_int64(0);
    }
    {
        auto stmt = db_.prepare("UPDATE media SET pending_downloads = ? WHERE id = ?");
        stmt.bind_int64(1, left);
        stmt.bind_int64(2, static_cast<int64_t>(media_id));
        (void)stmt.execute();  // logged by the database
    }
    // With recipients 5 and 9, the ack from 5 leaves 1 and returns false; the ack from 9 leaves 0,
    // deletes the file and marks the row purged.
    if (left != 0) return false;

    std::error_code ec;
    // The log line appears only when a file was really deleted, but the row is marked purged
    // either way. A repeated ack finds no recipient row and returns false.
    if (!stored_path.empty() && std::filesystem::remove(full_path(stored_path), ec))
        std::printf("[Media] Purged encrypted file: id=%llu (%s)\n", static_cast<unsigned long long>(media_id),
                    stored_path.c_str());
    auto purge = db_.prepare("UPDATE media SET purged = 1 WHERE id = ?");
    purge.bind_int64(1, static_cast<int64_t>(media_id));
    (void)purge.execute();  // logged by the database
    return true;
}

// Counts rows whose purged is 0 or NULL and whose path is set, so purged files and previews
// without a recorded path are left out. A failed read or a sum not above 0 gives 0.
uint64_t MediaStore::stored_bytes() {
    auto stmt = db_.prepare(
        "SELECT COALESCE(SUM(size_bytes), 0) FROM media WHERE COALESCE(purged, 0) = 0 AND stored_path != ''");
    if (!stmt.step()) return 0;
    const int64_t total = stmt.col_int64(0);
    return total > 0 ? static_cast<uint64_t>(total) : 0;
}

}  // namespace orvane::server
