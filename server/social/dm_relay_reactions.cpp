// DmRelay: reactions on direct messages and the participants' read positions.
#include "common/reaction_emojis.h"
#include "server/db/database.h"
#include "server/social/dm_relay.h"

namespace orvane::server {

// Inserting a (message, user, emoji) triple that already exists does nothing, so repeating a
// reaction is harmless and still returns true. False comes only from a statement that fails to
// prepare.
bool DmRelay::add_reaction(uint64_t conversation_id, uint64_t dm_message_id, uint32_t user_id,
                           const std::string& emoji_id, int64_t now_ms) {
    auto stmt = db_.prepare(
        "INSERT INTO dm_message_reactions (dm_message_id, conversation_id, user_id, emoji_id, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(dm_message_id, user_id, emoji_id) DO NOTHING");
    if (!stmt.valid()) return false;
    stmt.bind_int64(1, static_cast<int64_t>(dm_message_id));
    stmt.bind_int64(2, static_cast<int64_t>(conversation_id));
    stmt.bind_int64(3, user_id);
    stmt.bind_text(4, emoji_id);
    stmt.bind_int64(5, now_ms);
    (void)stmt.execute();  // a failure is logged by the database layer
    return true;
}

// With no reactions yet, COUNT gives 0 and MAX over no rows is NULL, which COALESCE turns into 0,
// so a first reaction passes (0, false). If the message already holds this emoji, the second
// column is 1 and the pair becomes (count, true). reaction_emoji_fits decides from that pair.
bool DmRelay::emoji_fits(uint64_t dm_message_id, const std::string& emoji_id) {
    auto stmt = db_.prepare(
        "SELECT COUNT(DISTINCT emoji_id), COALESCE(MAX(emoji_id = ?1), 0) FROM dm_message_reactions "
        "WHERE dm_message_id = ?2");
    if (!stmt.valid()) return false;
    stmt.bind_text(1, emoji_id);
    stmt.bind_int64(2, static_cast<int64_t>(dm_message_id));
    if (!stmt.step()) return false;
    return reaction_emoji_fits(static_cast<std::size_t>(stmt.col_int64(0)), stmt.col_int64(1) != 0);
}

// Removing a reaction that was never added deletes no row, and the method still returns true.
bool DmRelay::remove_reaction(uint64_t dm_message_id, uint32_t user_id, const std::string& emoji_id) {
    auto stmt = db_.prepare("DELETE FROM dm_message_reactions WHERE dm_message_id = ?1 AND user_id = ?2 AND emoji_id = ?3");
    if (!stmt.valid()) return false;
    stmt.bind_int64(1, static_cast<int64_t>(dm_message_id));
    stmt.bind_int64(2, user_id);
    stmt.bind_text(3, emoji_id);
    (void)stmt.execute();
    return true;
}

// The upsert keeps the larger position: with 40 stored, a late report of 35 leaves 40, so read
// positions only move forward.
bool DmRelay::record_read_position(uint64_t conversation_id, uint32_t user_id, uint64_t last_read_msg) {
    auto stmt = db_.prepare(
        "INSERT INTO dm_read_receipts (conversation_id, user_id, last_read_msg) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(conversation_id, user_id) DO UPDATE SET "
        "last_read_msg = MAX(last_read_msg, excluded.last_read_msg)");
    if (!stmt.valid()) return false;
    stmt.bind_int64(1, static_cast<int64_t>(conversation_id));
    stmt.bind_int64(2, user_id);
    stmt.bind_int64(3, static_cast<int64_t>(last_read_msg));
    (void)stmt.execute();
    return true;
}

}  // namespace orvane::server
