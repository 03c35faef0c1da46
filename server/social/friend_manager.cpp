#include "server/social/friend_manager.h"

#include "server/core/database.h"

namespace orvane::server {

std::vector<FriendInfo> FriendManager::get_friend_list(uint32_t user_id) {
    std::vector<FriendInfo> out;
    // Accepted friendships keep one row per direction; a pending request one
    // row from the requester.
    auto stmt = db_.prepare(
        "SELECT CASE WHEN f.user_id = ?1 THEN f.friend_id ELSE f.user_id END, u.username, "
        "CASE WHEN f.status = 1 THEN 2 WHEN f.user_id = ?1 THEN 0 ELSE 1 END, "
        "COALESCE(k.public_key, X''), COALESCE(u.last_seen_at, 0), f.created_at, COALESCE(f.note, '') "
        "FROM friendships f JOIN users u ON u.id = CASE WHEN f.user_id = ?1 THEN f.friend_id ELSE f.user_id END "
        "LEFT JOIN public_keys k ON k.user_id = u.id "
        "WHERE (f.user_id = ?1) OR (f.friend_id = ?1 AND f.status = 0) ORDER BY f.id");
    if (!stmt.valid()) return out;
    stmt.bind_int64(1, user_id);
    while (stmt.step()) {
        FriendInfo f;
        f.user_id = static_cast<uint32_t>(stmt.col_int64(0));
        f.username = stmt.col_text(1);
        f.status = static_cast<uint8_t>(stmt.col_int(2));
        f.public_key = stmt.col_blob(3);
        f.last_seen_at = static_cast<uint64_t>(stmt.col_int64(4));
        f.created_at = stmt.col_int64(5);
        f.note = stmt.col_text(6);
        out.push_back(std::move(f));
    }
    return out;
}

}  // namespace orvane::server
