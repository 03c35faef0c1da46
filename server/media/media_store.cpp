#include "server/media/media_store.h"

#include <cstdio>
#include <filesystem>

#include "common/clock.h"
#include "server/core/database.h"

namespace orvane::server {

void MediaStore::set_whitelist(ServerConfig::FileWhitelistMode mode, const std::vector<std::string>& extensions,
                               uint32_t max_file_size_mb) {
    std::lock_guard lock(mutex_);
    whitelist_ = Whitelist{mode, extensions, max_file_size_mb};
}

MediaStore::Whitelist MediaStore::whitelist() {
    std::lock_guard lock(mutex_);
    return whitelist_;
}

void MediaStore::cancel_locked(const Upload& upload, const char* reason) {
    std::error_code ec;
    std::filesystem::remove(upload.file_path, ec);
    auto stmt = db_.prepare("DELETE FROM media WHERE id = ?");
    stmt.bind_int64(1, static_cast<int64_t>(upload.media_id));
    (void)stmt.execute();  // the upload ends either way; execute has logged a row left behind
    std::printf("[Media] Cancelled upload %llu for user %u (%s)\n", static_cast<unsigned long long>(upload.media_id),
                upload.user_id, reason);
}

void MediaStore::cancel_stale_uploads(int64_t idle_ms) {
    const int64_t now = now_ms();
    std::lock_guard lock(mutex_);
    for (auto it = uploads_.begin(); it != uploads_.end();) {
        if (now - it->second.last_chunk_ms > idle_ms) {
            cancel_locked(it->second, "idle");
            it = uploads_.erase(it);
        } else {
            ++it;
        }
    }
}

void MediaStore::cancel_uploads_for_user(uint32_t user_id) {
    std::lock_guard lock(mutex_);
    for (auto it = uploads_.begin(); it != uploads_.end();) {
        if (it->second.user_id == user_id) {
            cancel_locked(it->second, "disconnected");
            it = uploads_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace orvane::server
