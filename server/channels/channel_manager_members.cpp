// ChannelManager: the membership rows of private and encrypted channels (read
// from and written to the database each time, never cached).
#include "server/channels/channel_manager.h"

#include "server/db/database.h"

namespace orvane::server {

bool ChannelManager::is_channel_member(uint32_t channel_id, uint32_t user_id) {
    // SELECT 1 only tests whether a row exists. A false from step() covers both no row and a
    // failed step.
    auto stmt = db_.prepare("SELECT 1 FROM channel_members WHERE channel_id = ? AND user_id = ?");
    if (!stmt.valid()) return false;
    stmt.bind_int64(1, channel_id);
    stmt.bind_int64(2, user_id);
    return stmt.step();
}

bool ChannelManager::add_channel_member(uint32_t channel_id, uint32_t user_id) {
    // OR IGNORE leaves an existing row and its key untouched and still returns true.
    auto stmt = db_.prepare("INSERT OR IGNORE INTO channel_members (channel_id, user_id) VALUES (?, ?)");
    if (!stmt.valid()) return false;
    stmt.bind_int64(1, channel_id);
    stmt.bind_int64(2, user_id);
    return stmt.execute();
}

bool ChannelManager::add_channel_member_with_key(uint32_t channel_id, uint32_t user_id,
                                                 const std::vector<uint8_t>& wrapped_key, uint32_t added_by) {
    // OR REPLACE rewrites the row, so adding a member again replaces the key, added_at and
    // added_by together.
    auto stmt = db_.prepare(
        "INSERT OR REPLACE INTO channel_members (channel_id, user_id, encrypted_key, added_at, added_by) VALUES (?, "
        "?, ?, ?, ?)");
    if (!stmt.valid()) return false;
    stmt.bind_int64(1, channel_id);
    stmt.bind_int64(2, user_id);
    if (wrapped_key.empty())
        stmt.bind_null(3);
    else
        stmt.bind_blob(3, wrapped_key);
    // The time comes from the injected clock, which is now_ms unless the constructor was given
    // another.
    stmt.bind_int64(4, clock_());
    stmt.bind_int64(5, added_by);
    return stmt.execute();
}

bool ChannelManager::remove_channel_member(uint32_t channel_id, uint32_t user_id) {
    auto stmt = db_.prepare("DELETE FROM channel_members WHERE channel_id = ? AND user_id = ?");
    if (!stmt.valid()) return false;
    stmt.bind_int64(1, channel_id);
    stmt.bind_int64(2, user_id);
    return stmt.execute();
}

// The inner join on users drops rows whose member account is gone. The left join keeps rows whose
// adder is gone, with '' from COALESCE.
std::optional<std::vector<EncChannelMember>> ChannelManager::key_holders(uint32_t channel_id) {
    // The joins only read display names.
    auto stmt = db_.prepare(
        "SELECT cm.user_id, u.username, cm.added_by, COALESCE(ab.username, ''), cm.added_at "
        "FROM channel_members cm JOIN users u ON u.id = cm.user_id "
        "LEFT JOIN users ab ON ab.id = cm.added_by "
        "WHERE cm.channel_id = ? AND cm.encrypted_key IS NOT NULL ORDER BY cm.added_at, u.username");
    if (!stmt.valid()) return std::nullopt;
    stmt.bind_int64(1, channel_id);
    std::vector<EncChannelMember> out;
    while (stmt.step()) {
        // The values must follow the order in which EncChannelMember declares its fields: user id,
        // name, adder id, adder name, added_at.
        out.push_back({stmt.col_u32(0), stmt.col_text(1),
                       stmt.col_u32(2), stmt.col_text(3), stmt.col_int64(4)});
    }
    // An empty vector means no key holders, which is distinct from nullopt for a prepare failure.
    return out;
}

}  // namespace orvane::server
