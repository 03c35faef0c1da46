#include "server/channels/read_marker_store.h"

#include "server/db/database.h"

namespace orvane::server::channels {

uint64_t read_marker(Database& db, uint32_t user_id, uint32_t channel_id) {
    auto stmt = db.prepare("SELECT last_read_message_id FROM channel_read_markers WHERE user_id = ? AND channel_id = ?");
    stmt.bind_int64(1, user_id);
    stmt.bind_int64(2, channel_id);
    return stmt.step() ? stmt.col_u64(0) : 0;
}

bool store_read_marker(Database& db, uint32_t user_id, uint32_t channel_id, uint64_t message_id, int64_t now_ms) {
    auto stmt = db.prepare(
        "INSERT INTO channel_read_markers (user_id, channel_id, last_read_message_id, updated_at) VALUES (?, ?, ?, ?) "
        "ON CONFLICT(user_id, channel_id) DO UPDATE SET last_read_message_id = excluded.last_read_message_id, "
        "updated_at = excluded.updated_at");
    stmt.bind_int64(1, user_id);
    stmt.bind_int64(2, channel_id);
    stmt.bind_int64(3, static_cast<int64_t>(message_id));
    stmt.bind_int64(4, now_ms);
    return stmt.execute();
}

}  // namespace orvane::server::channels
