// The media store: every uploaded file, its `media` row and delivery rows, the
// uploads in progress and the whitelist they are checked against.
//
// A stored file lies directly in the media directory as "<id>_<name>", the name
// reduced to ASCII letters, digits, '-', '.' and '_' ("file" when nothing is
// left), so no request can name a file outside the directory.
//
// Threads: main thread only; the uploads in progress and the conversion queue
// are checked in checking builds. Work-pool jobs (strips, conversions) touch
// only files by path; their completions call in on the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/clock.h"
#include "common/owner_thread.h"
#include "server/config/server_config.h"
#include "server/core/server_fwd.h"

namespace orvane::server {

class MediaStore {
public:
    struct Whitelist {
        ServerConfig::FileWhitelistMode mode = ServerConfig::FileWhitelistMode::All;
        std::vector<std::string> extensions;  // with their leading dot, for mode Custom
        uint32_t max_file_size_mb = 100;
    };

    // One upload in progress; its file stays open until it ends.
    struct ActiveUpload {
        uint64_t media_id = 0;
        uint32_t user_id = 0;
        std::string stored_path;  // relative to the media directory
        uint32_t expected_size = 0;  // bytes
        uint32_t received = 0;       // bytes written; the next chunk starts here
        int64_t last_activity_ms = 0;
        std::string mime_type;
        bool is_encrypted = false;
        bool write_failed = false;  // the file holds less than `received`
        std::ofstream file;
    };

    // One `media` row as readers see it.
    struct MediaInfo {
        std::string stored_path;
        std::string mime_type;
        std::string filename;
        uint32_t size = 0;
        bool is_encrypted = false;
        uint32_t channel_id = 0;
        uint64_t dm_conversation_id = 0;
        bool purged = false;
    };

    struct UploadOutcome {
        bool ok = false;
        uint64_t media_id = 0;   // set on success only
        std::string error;       // the refusal text
        std::string strip_path;  // a finished JPEG the caller strips later
        bool is_encrypted = false;
    };

    MediaStore(Database& db, std::string media_dir);
    MediaStore(const MediaStore&) = delete;
    MediaStore& operator=(const MediaStore&) = delete;

    // ---- whitelist
    void set_whitelist(ServerConfig::FileWhitelistMode mode, const std::vector<std::string>& extensions,
                       uint32_t max_file_size_mb);
    const Whitelist& whitelist() const { return whitelist_; }
    // The upload limit in bytes; a converted sound is held below it too.
    uint64_t max_file_bytes() const;
    // All lets everything through, Safe and Custom their lists, a mode
    // outside those three nothing.
    bool is_allowed_file(std::string_view filename) const;
    static const std::unordered_set<std::string>& safe_extensions();

    // ---- uploads
    UploadOutcome begin_upload(uint32_t user_id, uint32_t channel_id, const std::string& filename, uint32_t size,
                               const std::string& mime_type, bool encrypted, uint64_t dm_conversation_id);
    bool is_uploader(uint64_t media_id, uint32_t user_id);
    // Appends when `offset` equals the bytes received and the chunk fits the
    // announced size; a zero-length chunk only refreshes the activity time.
    bool write_chunk(uint64_t media_id, uint32_t offset, const uint8_t* data, uint64_t length);
    // With `defer_strip`, a finished JPEG is handed back in strip_path instead
    // of being stripped here; the upload then stays in progress until
    // end_strip, since the strip renames a new file over the stored one.
    UploadOutcome finalize_upload(uint64_t media_id, bool defer_strip);
    void end_strip(uint64_t media_id);
    // From begin_upload until the upload's result, a deferred strip included:
    // the stored file is not whole or not final yet.
    bool upload_in_progress(uint64_t media_id);
    // Cancels every upload of the user (reason "disconnected").
    void cancel_uploads_for_user(uint32_t user_id);
    // Cancels every upload with no accepted chunk for more than `idle_ms`
    // before `now` (reason "idle").
    void cancel_stale_uploads(int64_t idle_ms, int64_t now = now_ms());
    // Cancels every upload (reason "shutdown"): none can finish after this.
    void cancel_all_uploads();

    // ---- files and rows
    static bool image_type_matches(const std::string& mime_type, const std::string& full_path);
    static std::string generate_path(uint64_t media_id, std::string_view filename);
    // The new preview row's id, 0 on failure.
    uint64_t store_preview(uint64_t media_id, const std::vector<uint8_t>& image, const std::string& mime_type);
    std::optional<MediaInfo> get_media_info(uint64_t media_id);
    // The small image a broadcast shows with the item; false when not stored.
    bool set_thumbnail(uint64_t media_id, const std::vector<uint8_t>& image);
    bool in_gif_library(uint64_t media_id);
    std::string get_full_path(uint64_t media_id);  // empty when there is no row
    uint32_t get_uploader_id(uint64_t media_id);   // 0 when there is no row
    void refresh_size(uint64_t media_id);
    // Deletes the file (and its preview's), keeping the row marked purged,
    // and takes the item out of the GIF library.
    bool remove_file(uint64_t media_id);
    void set_pending_recipients(uint64_t media_id, const std::vector<uint32_t>& recipients);
    // True when this acknowledgement was the last one and purged the file.
    bool ack_download(uint64_t media_id, uint32_t user_id);
    // Bytes of the stored files that still exist (not purged, with a path);
    // 0 when it cannot be read.
    uint64_t stored_bytes();

    // After a conversion replaced the file: type "audio/wav" and the new size.
    // False when the statement could not run.
    bool set_converted(uint64_t media_id, uint64_t size_bytes);

    // ---- audio conversions (main thread only): one runs, the rest wait in
    // order, so conversions never hold more than one work-pool thread.
    static constexpr size_t MAX_WAITING_CONVERSIONS = 8;
    enum class ConversionSlot {
        Started,  // `start` ran at once
        Waiting,  // kept; runs when the ones before it end
        Full,     // eight wait already; `start` was dropped
        Busy,     // this media is converting or waiting already; dropped
    };
    // `start` must lead to end_conversion(media_id) exactly once, also when it fails.
    ConversionSlot queue_conversion(uint64_t media_id, std::function<void()> start);
    // The running conversion has ended: the next waiting one starts.
    void end_conversion(uint64_t media_id);
    // Converting or waiting: the file is about to be replaced.
    bool conversion_pending(uint64_t media_id) const;
    size_t waiting_conversions() const { return waiting_.size(); }
    // How long a converter may run before it is killed.
    std::chrono::milliseconds conversion_limit() const { return conversion_limit_; }
    void set_conversion_limit(std::chrono::milliseconds limit) { conversion_limit_ = limit; }

    const std::string& media_dir() const { return media_dir_; }

private:
    std::string full_path(const std::string& stored_path) const { return media_dir_ + "/" + stored_path; }
    void delete_row(uint64_t media_id);
    // Closes and deletes the file, deletes the row and logs.
    void cancel_upload(ActiveUpload& upload, const char* reason);
    template <typename Pred>
    void cancel_where(Pred pred, const char* reason);

    Database& db_;
    const std::string media_dir_;
    OwnerThread owner_{"media uploads"};
    std::unordered_map<uint64_t, ActiveUpload> uploads_;  // by media id
    std::unordered_set<uint64_t> stripping_;              // finished, deferred strip running
    Whitelist whitelist_;

    struct WaitingConversion {
        uint64_t media_id = 0;
        std::function<void()> start;
    };
    uint64_t converting_ = 0;  // media id of the running conversion, 0 when none
    std::deque<WaitingConversion> waiting_;
    std::chrono::milliseconds conversion_limit_{30000};
};

}  // namespace orvane::server
