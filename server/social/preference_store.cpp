/*
 * Stores and reads rows of user_channel_mutes keyed by member and channel: set_channel_mode
 * deletes the row for "none" and upserts any other mode, while channel_modes and channel_mode read
 * rows back. Because "none" is never written, a missing row and "none" mean the same, and
 * channel_mode returns "none" for both. A statement that cannot be prepared makes the writer
 * return and the readers give no rows or "none".
 */
#include "server/social/preference_store.h"

#include "server/db/database.h"

namespace orvane::server::social {

void set_channel_mode(Database& db, uint32_t user_id, uint32_t channel_id, const std::string& mode, int64_t now_ms) {
    if (mode == "none") {
        auto stmt = db.prepare("DELETE FROM user_channel_mutes WHERE user_id = ? AND channel_id = ?");
        if (!stmt.valid()) return;
        stmt.bind_int64(1, user_id);
        stmt.bind_int64(2, channel_id);
        (void)stmt.execute();
        return;
    }
    auto stmt = db.prepare(
        "INSERT INTO user_channel_mutes (user_id, channel_id, mode, updated_at) VALUES (?, ?, ?, ?) "
        "ON CONFLICT(user_id, channel_id) DO UPDATE SET mode = excluded.mode, updated_at = excluded.updated_at");
    if (!stmt.valid()) return;
    stmt.bind_int64(1, user_id);
    stmt.bind_int64(2, channel_id);
    stmt.bind_text(3, mode);
    stmt.bind_int64(4, now_ms);
    (void)stmt.execute();
}

std::vector<UserChannelMute> channel_modes(Database& db, uint32_t user_id) {
    std::vector<UserChannelMute> out;
    // The sync record counts its pairs in 16 bits: a longer list would frame
    // a count that disagrees with its pairs.
    auto stmt = db.prepare("SELECT channel_id, mode FROM user_channel_mutes WHERE user_id = ? LIMIT 65535");
    if (!stmt.valid()) return out;
    stmt.bind_int64(1, user_id);
    while (stmt.step()) out.push_back({stmt.col_u32(0), stmt.col_text(1)});
    return out;
}

std::string channel_mode(Database& db, uint32_t user_id, uint32_t channel_id) {
    auto stmt = db.prepare("SELECT mode FROM user_channel_mutes WHERE user_id = ? AND channel_id = ?");
    if (!stmt.valid()) return "none";
    stmt.bind_int64(1, user_id);
    stmt.bind_int64(2, channel_id);
    if (!stmt.step()) return "none";
    return stmt.col_text(0);
}

}  // namespace orvane::server::social
