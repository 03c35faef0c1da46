// The media store's queue of audio conversions and the row update that
// follows one. Main thread only, no lock: nothing else reaches the queue.
#include <utility>

#include "server/db/database.h"
#include "server/media/media_store.h"

namespace orvane::server {

bool MediaStore::set_converted(uint64_t media_id, uint64_t size_bytes) {
    auto stmt = db_.prepare("UPDATE media SET mime_type = 'audio/wav', size_bytes = ? WHERE id = ?");
    if (!stmt.valid()) return false;
    stmt.bind_int64(1, static_cast<int64_t>(size_bytes));
    stmt.bind_int64(2, static_cast<int64_t>(media_id));
    return stmt.execute();
}

MediaStore::ConversionSlot MediaStore::queue_conversion(uint64_t media_id, std::function<void()> start) {
    owner_.check();
    if (conversion_pending(media_id)) return ConversionSlot::Busy;
    if (converting_ != 0) {
        if (waiting_.size() >= MAX_WAITING_CONVERSIONS) return ConversionSlot::Full;
        waiting_.push_back({media_id, std::move(start)});
        return ConversionSlot::Waiting;
    }
    converting_ = media_id;
    start();
    return ConversionSlot::Started;
}

void MediaStore::end_conversion(uint64_t media_id) {
    owner_.check();
    if (converting_ != media_id) return;
    converting_ = 0;
    if (waiting_.empty()) return;
    WaitingConversion next = std::move(waiting_.front());
    waiting_.pop_front();
    converting_ = next.media_id;
    next.start();  // may end at once (pool full) and start the one after
}

bool MediaStore::conversion_pending(uint64_t media_id) const {
    if (media_id != 0 && converting_ == media_id) return true;
    for (const WaitingConversion& w : waiting_)
        if (w.media_id == media_id) return true;
    return false;
}

}  // namespace orvane::server
