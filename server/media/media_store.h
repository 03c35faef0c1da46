// The media store: uploads in progress and the file whitelist they are checked
// against. Files live under the media directory.
//
// The mutex guards the uploads and the whitelist; it may be held while the
// database lock is taken, never the other way round. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "server/core/server_config.h"

namespace orvane::server {

class Database;

class MediaStore {
public:
    struct Whitelist {
        ServerConfig::FileWhitelistMode mode = ServerConfig::FileWhitelistMode::All;
        std::vector<std::string> extensions;
        uint32_t max_file_size_mb = 100;
    };

    // One upload in progress; its partial file is at `file_path`.
    struct Upload {
        uint64_t media_id = 0;
        uint32_t user_id = 0;
        std::string file_path;
        int64_t last_chunk_ms = 0;  // now_ms of the start or the last chunk
    };

    MediaStore(Database& db, std::string media_dir) : db_(db), media_dir_(std::move(media_dir)) {}
    MediaStore(const MediaStore&) = delete;
    MediaStore& operator=(const MediaStore&) = delete;

    void set_whitelist(ServerConfig::FileWhitelistMode mode, const std::vector<std::string>& extensions,
                       uint32_t max_file_size_mb);
    Whitelist whitelist();

    // Cancels every upload with no chunk for more than `idle_ms` (reason "idle").
    void cancel_stale_uploads(int64_t idle_ms);
    // Cancels every upload of the user (reason "disconnected").
    void cancel_uploads_for_user(uint32_t user_id);

    const std::string& media_dir() const { return media_dir_; }

private:
    // Removes the partial file and the media row; caller holds mutex_.
    void cancel_locked(const Upload& upload, const char* reason);

    Database& db_;
    const std::string media_dir_;
    std::mutex mutex_;
    Whitelist whitelist_;
    std::map<uint64_t, Upload> uploads_;  // by media id
};

}  // namespace orvane::server
