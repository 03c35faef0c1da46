// The four event feeds: what changed in a channel strictly after a time, so a
// client holding messages can patch them.
#include <string>

#include "server/channels/message_sql.h"
#include "server/channels/message_store.h"

namespace orvane::server {

namespace {

// Binds (channel, since, row limit) and hands each row to `read`.
template <typename Record, typename Read>
std::vector<Record> run_feed(Database& db, const std::string& sql, uint32_t channel_id, int64_t since_ms, uint16_t limit,
                             Read&& read) {
    auto stmt = db.prepare(sql);
    stmt.bind_int64(1, channel_id);
    stmt.bind_int64(2, since_ms);
    stmt.bind_int64(3, limit == 0 ? MessageStore::FEED_DEFAULT : limit);
    std::vector<Record> out;
    while (stmt.step()) out.push_back(read(stmt));
    return out;
}

ReactionEvent read_reaction_event(const Database::Statement& stmt) {
    ReactionEvent e;
    e.message_id = stmt.col_u64(0);
    e.user_id = stmt.col_u32(1);
    e.emoji_id = stmt.col_text(2);
    e.at = stmt.col_int64(3);
    return e;
}

// `column` is the event's time: created_at for additions, removed_at for
// removals.
std::string reaction_feed_sql(const std::string& column, const std::string& live_condition) {
    return "SELECT message_id, user_id, emoji_id, " + column + " FROM message_reactions "
           "WHERE channel_id = ? AND " + column + " > ? AND " + live_condition + " ORDER BY " + column + " LIMIT ?";
}
const std::string REACTIONS_ADDED_SQL = reaction_feed_sql("created_at", "removed_at IS NULL");
const std::string REACTIONS_REMOVED_SQL = reaction_feed_sql("removed_at", "removed_at IS NOT NULL");

}  // namespace

std::vector<MessageEditEvent> MessageStore::get_edits_since(uint32_t channel_id, int64_t since_ms, uint16_t limit) {
    return run_feed<MessageEditEvent>(
        db_,
        "SELECT m.id, m.content, COALESCE(m.edited_at, 0), s.public_key, s.signature, COALESCE(s.signed_at, 0), "
        "s.attachment_sha256 FROM messages m LEFT JOIN message_signatures s ON s.message_id = m.id "
        "WHERE m.channel_id = ? AND m.edited_at IS NOT NULL AND m.edited_at > ? AND m.deleted_at IS NULL "
        "ORDER BY m.edited_at LIMIT ?",
        channel_id, since_ms, limit, [](const Database::Statement& stmt) {
            MessageEditEvent e;
            e.message_id = stmt.col_u64(0);
            e.content = stmt.col_text(1);
            e.edited_at = stmt.col_int64(2);
            e.signature = message_sql::read_signature(stmt, 3);
            return e;
        });
}

std::vector<MessageDeleteEvent> MessageStore::get_deletes_since(uint32_t channel_id, int64_t since_ms,
                                                                uint16_t limit) {
    return run_feed<MessageDeleteEvent>(
        db_,
        "SELECT id, deleted_at FROM messages WHERE channel_id = ? AND deleted_at IS NOT NULL AND deleted_at > ? "
        "ORDER BY deleted_at LIMIT ?",
        channel_id, since_ms, limit, [](const Database::Statement& stmt) {
            return MessageDeleteEvent{stmt.col_u64(0), stmt.col_int64(1)};
        });
}

// Reactions on a soft-deleted message still count: its deletion removed them,
// and the removals feed reports that.
std::vector<ReactionEvent> MessageStore::get_reactions_added_since(uint32_t channel_id, int64_t since_ms,
                                                                   uint16_t limit) {
    return run_feed<ReactionEvent>(db_, REACTIONS_ADDED_SQL, channel_id, since_ms, limit, read_reaction_event);
}

std::vector<ReactionEvent> MessageStore::get_reactions_removed_since(uint32_t channel_id, int64_t since_ms,
                                                                     uint16_t limit) {
    return run_feed<ReactionEvent>(db_, REACTIONS_REMOVED_SQL, channel_id, since_ms, limit,
                                   read_reaction_event);
}

}  // namespace orvane::server
