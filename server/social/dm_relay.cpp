#include "server/social/dm_relay.h"

#include <map>
#include <string>

#include "server/core/database.h"

namespace orvane::server {

std::vector<DmRelay::Conversation> DmRelay::get_conversations(uint32_t user_id) {
    std::vector<Conversation> out;
    auto stmt = db_.prepare(
        "SELECT c.id, c.is_group, p.encrypted_group_key, COALESCE(c.creator_id, 0), c.is_pinned "
        "FROM dm_conversations c JOIN dm_participants p ON p.conversation_id = c.id AND p.user_id = ? "
        "ORDER BY c.created_at DESC, c.id DESC");
    if (!stmt.valid()) return out;
    stmt.bind_int64(1, user_id);
    while (stmt.step()) {
        Conversation c;
        c.id = static_cast<uint64_t>(stmt.col_int64(0));
        c.is_group = stmt.col_int64(1) != 0;
        c.encrypted_group_key = stmt.col_blob(2);
        c.creator_id = static_cast<uint32_t>(stmt.col_int64(3));
        c.pinned = stmt.col_int64(4) != 0;
        out.push_back(std::move(c));
    }
    stmt.reset();
    for (Conversation& c : out) c.participants = get_participants(c.id);
    return out;
}

std::vector<uint32_t> DmRelay::get_participants(uint64_t conversation_id) {
    std::vector<uint32_t> out;
    auto stmt = db_.prepare("SELECT user_id FROM dm_participants WHERE conversation_id = ? ORDER BY user_id");
    if (!stmt.valid()) return out;
    stmt.bind_int64(1, static_cast<int64_t>(conversation_id));
    while (stmt.step()) out.push_back(static_cast<uint32_t>(stmt.col_int64(0)));
    return out;
}

std::vector<DmDeliver> DmRelay::get_pending(uint32_t user_id) {
    std::vector<DmDeliver> out;
    auto stmt = db_.prepare(
        "SELECT p.id, p.conversation_id, p.sender_id, COALESCE(u.username, ''), p.encrypted_blob, p.timestamp "
        "FROM pending_dms p LEFT JOIN users u ON u.id = p.sender_id WHERE p.recipient_id = ? "
        "ORDER BY p.timestamp, p.id");
    if (!stmt.valid()) return out;
    stmt.bind_int64(1, user_id);
    while (stmt.step()) {
        DmDeliver d;
        d.message_id = static_cast<uint64_t>(stmt.col_int64(0));
        d.conversation_id = static_cast<uint64_t>(stmt.col_int64(1));
        d.sender_id = static_cast<uint32_t>(stmt.col_int64(2));
        d.sender_name = stmt.col_text(3);
        d.encrypted_blob = stmt.col_blob(4);
        d.timestamp = stmt.col_int64(5);
        out.push_back(std::move(d));
    }
    return out;
}

std::vector<ReactionInfo> DmRelay::get_reactions(uint64_t dm_message_id) {
    std::vector<ReactionInfo> out;
    auto stmt = db_.prepare("SELECT emoji_id, user_id FROM dm_message_reactions WHERE dm_message_id = ? ORDER BY id");
    if (!stmt.valid()) return out;
    stmt.bind_int64(1, static_cast<int64_t>(dm_message_id));
    std::map<std::string, ReactionInfo> by_emoji;
    while (stmt.step()) {
        ReactionInfo& r = by_emoji[stmt.col_text(0)];
        r.emoji_id = stmt.col_text(0);
        r.user_ids.push_back(static_cast<uint32_t>(stmt.col_int64(1)));
        r.count = static_cast<uint16_t>(r.user_ids.size());
    }
    for (auto& [emoji, reaction] : by_emoji) out.push_back(std::move(reaction));
    return out;
}

std::vector<DmRelay::ReadReceipt> DmRelay::get_read_receipts(uint64_t conversation_id) {
    std::vector<ReadReceipt> out;
    auto stmt = db_.prepare("SELECT user_id, last_read_msg FROM dm_read_receipts WHERE conversation_id = ?");
    if (!stmt.valid()) return out;
    stmt.bind_int64(1, static_cast<int64_t>(conversation_id));
    while (stmt.step())
        out.push_back({static_cast<uint32_t>(stmt.col_int64(0)), static_cast<uint64_t>(stmt.col_int64(1))});
    return out;
}

}  // namespace orvane::server
