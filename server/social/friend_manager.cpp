#include "server/social/friend_manager.h"

#include "server/core/database.h"

namespace orvane::server {

std::vector<FriendInfo> FriendManager::get_friend_list(uint32_t user_id) {
    std::vector<FriendInfo> out;
    // One row per direction: an accepted friendship (1) has both rows; a
    // pending request (0) only the requester's.
    auto stmt = db_.prepare(
        "SELECT f.friend_id, u.username, CASE WHEN f.status = 1 THEN 2 ELSE 0 END, u.last_seen_at, f.created_at, "
        "COALESCE(f.note, ''), COALESCE(k.public_key, X'') FROM friendships f JOIN users u ON u.id = f.friend_id "
        "LEFT JOIN public_keys k ON k.user_id = f.friend_id WHERE f.user_id = ? "
        "UNION ALL "
        "SELECT f.user_id, u.username, 1, u.last_seen_at, f.created_at, COALESCE(f.note, ''), "
        "COALESCE(k.public_key, X'') FROM friendships f JOIN users u ON u.id = f.user_id "
        "LEFT JOIN public_keys k ON k.user_id = f.user_id WHERE f.friend_id = ? AND f.status = 0");
    if (!stmt.valid()) return out;
    stmt.bind_int64(1, user_id);
    stmt.bind_int64(2, user_id);
    while (stmt.step()) {
        FriendInfo f;
        f.user_id = static_cast<uint32_t>(stmt.col_int64(0));
        f.username = stmt.col_text(1);
        f.status = static_cast<uint8_t>(stmt.col_int(2));
        f.last_seen_at = static_cast<uint64_t>(stmt.col_int64(3));
        f.created_at = stmt.col_int64(4);
        f.note = stmt.col_text(5);
        f.public_key = stmt.col_blob(6);
        out.push_back(std::move(f));
    }
    return out;
}

uint32_t FriendManager::resolve_username(const std::string& username) {
    auto stmt = db_.prepare("SELECT id FROM users WHERE username = ?");
    if (!stmt.valid()) return 0;
    stmt.bind_text(1, username);
    return stmt.step() ? static_cast<uint32_t>(stmt.col_int64(0)) : 0;
}

}  // namespace orvane::server
