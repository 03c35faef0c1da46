// Removing message rows for good: a channel's purge and the retention sweep.
// The foreign keys and the index trigger carry each delete to the rows that
// hang on a message (attachment links, signatures, reactions, threads and
// index entries); the search index is filled first (search_index_fill.h),
// outside the removal's own savepoint.
#include "server/channels/message_store.h"
#include "server/db/database.h"

namespace orvane::server {

std::optional<uint32_t> MessageStore::purge_channel(uint32_t channel_id) {
    if (!db_.run_deferred()) return std::nullopt;
    uint32_t live = 0;
    {
        auto count = db_.prepare("SELECT COUNT(*) FROM messages WHERE channel_id = ? AND deleted_at IS NULL");
        count.bind_int64(1, channel_id);
        if (count.step()) live = count.col_u32(0);
    }
    Transaction tx(db_);
    if (!tx.active()) return std::nullopt;
    auto rows = db_.prepare("DELETE FROM messages WHERE channel_id = ?");
    rows.bind_int64(1, channel_id);
    if (!rows.execute()) return std::nullopt;
    // The cascade took the channel's reactions; this clears any reaction, in
    // any channel, whose message is gone without it (one probe per row).
    auto orphans = db_.prepare(
        "DELETE FROM message_reactions WHERE NOT EXISTS (SELECT 1 FROM messages m WHERE m.id = message_id)");
    if (orphans.valid()) (void)orphans.execute();
    if (!tx.commit()) return std::nullopt;
    return live;
}

bool MessageStore::delete_channel_rows(uint32_t channel_id) {
    if (!db_.run_deferred()) return false;
    auto rows = db_.prepare("DELETE FROM messages WHERE channel_id = ?");
    rows.bind_int64(1, channel_id);
    return rows.execute();
}

void MessageStore::delete_messages_before(int64_t cutoff_ms) {
    static const char* const STEPS[] = {
        "DELETE FROM message_reactions WHERE message_id IN (SELECT id FROM messages WHERE timestamp < ?)",
        "DELETE FROM message_attachments WHERE message_id IN (SELECT id FROM messages WHERE timestamp < ?)",
        "DELETE FROM messages WHERE timestamp < ?",
    };
    if (!db_.run_deferred()) return;
    Transaction tx(db_);
    for (const char* sql : STEPS) {
        auto stmt = db_.prepare(sql);
        stmt.bind_int64(1, cutoff_ms);
        // A step that fails leaves its rows for the next run; the rest go on.
        if (stmt.valid()) (void)stmt.execute();
    }
    if (tx.active()) tx.commit();
}

}  // namespace orvane::server
