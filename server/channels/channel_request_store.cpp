#include "server/channels/channel_request_store.h"

#include "server/auth/account_store.h"
#include "server/db/database.h"

namespace orvane::server::channels {

std::string stored_username(Database& db, uint32_t user_id) {
    return accounts::username_of(db, user_id);
}

std::optional<std::vector<EncChannelMember>> key_holders(Database& db, uint32_t channel_id) {
    auto stmt = db.prepare(
        "SELECT cm.user_id, u.username, cm.added_by, COALESCE(ab.username, ''), cm.added_at "
        "FROM channel_members cm JOIN users u ON u.id = cm.user_id "
        "LEFT JOIN users ab ON ab.id = cm.added_by "
        "WHERE cm.channel_id = ? AND cm.encrypted_key IS NOT NULL ORDER BY cm.added_at, u.username");
    if (!stmt.valid()) return std::nullopt;
    stmt.bind_int64(1, channel_id);
    std::vector<EncChannelMember> out;
    while (stmt.step()) {
        out.push_back({stmt.col_u32(0), stmt.col_text(1),
                       stmt.col_u32(2), stmt.col_text(3), stmt.col_int64(4)});
    }
    return out;
}

}  // namespace orvane::server::channels
