// Threads inside direct conversations: titled side discussions whose
// messages the server stores, as ciphertext only, until the thread goes.
#include <algorithm>
#include <atomic>
#include <optional>

#include "common/page_budget.h"
#include "server/db/database.h"
#include "server/social/dm_relay.h"

namespace orvane::server {

// A missing row yields a value-initialized ref, and callers go by its found flag, which only the
// row path sets to true. The conversation and creator come back so handlers can check membership
// and ownership without a second query.
DmRelay::DmThreadRef DmRelay::get_thread(uint64_t thread_id) {
    auto stmt = db_.prepare("SELECT conversation_id, creator_id FROM dm_threads WHERE id = ?1");
    stmt.bind_int64(1, static_cast<int64_t>(thread_id));
    if (!stmt.step()) return {};
    return {stmt.col_u64(0), stmt.col_u32(1), true};
}

// The same time fills both created_at and last_activity_at, so a new thread sorts by its creation
// until touch_thread moves it. Returns the new row id, or 0 on failure, which callers treat as an
// error.
uint64_t DmRelay::create_thread(uint64_t conversation_id, uint64_t parent_dm_message_id, const std::string& title,
                                uint32_t creator_id, int64_t now) {
    auto stmt = db_.prepare(
        "INSERT INTO dm_threads (conversation_id, parent_dm_message_id, title, creator_id, created_at, "
        "last_activity_at) VALUES (?1, ?2, ?3, ?4, ?5, ?5)");
    if (!stmt.valid()) return 0;
    stmt.bind_int64(1, static_cast<int64_t>(conversation_id));
    stmt.bind_int64(2, static_cast<int64_t>(parent_dm_message_id));
    stmt.bind_text(3, title);
    stmt.bind_int64(4, creator_id);
    stmt.bind_int64(5, now);
    if (!stmt.execute()) return 0;
    return static_cast<uint64_t>(stmt.last_insert_id());
}

bool DmRelay::delete_thread(uint64_t thread_id) {
    auto stmt = db_.prepare("DELETE FROM dm_threads WHERE id = ?1");
    if (!stmt.valid()) return false;
    stmt.bind_int64(1, static_cast<int64_t>(thread_id));
    return stmt.execute();
}

// nullopt means the query could not be prepared, while an empty list means the conversation has no
// threads. The thread with the newest activity comes first, and the id breaks ties. A creator with
// no users row gets an empty name, and the subquery counts message_count per thread.
std::optional<std::vector<DmThreadDescriptor>> DmRelay::get_threads(uint64_t conversation_id) {
    auto stmt = db_.prepare(
        "SELECT t.id, t.conversation_id, t.parent_dm_message_id, t.title, t.creator_id, COALESCE(u.username, ''), "
        "t.created_at, t.last_activity_at, (SELECT COUNT(*) FROM dm_thread_messages m WHERE m.thread_id = t.id) "
        "FROM dm_threads t LEFT JOIN users u ON u.id = t.creator_id "
        "WHERE t.conversation_id = ?1 ORDER BY t.last_activity_at DESC, t.id DESC");
    if (!stmt.valid()) return std::nullopt;
    stmt.bind_int64(1, static_cast<int64_t>(conversation_id));
    std::vector<DmThreadDescriptor> list;
    while (stmt.step()) {
        DmThreadDescriptor& d = list.emplace_back();
        d.id = stmt.col_u64(0);
        d.conversation_id = stmt.col_u64(1);
        d.parent_dm_message_id = stmt.col_u64(2);
        d.title = stmt.col_text(3);
        d.creator_id = stmt.col_u32(4);
        d.creator_name = stmt.col_text(5);
        d.created_at = stmt.col_int64(6);
        d.last_activity_at = stmt.col_int64(7);
        d.message_count = stmt.col_u32(8);
    }
    return list;
}

// Returns the row id, or 0 on failure. The ciphertext is stored as a blob without being read.
uint64_t DmRelay::store_thread_message(uint64_t thread_id, uint32_t sender_id, const std::vector<uint8_t>& ciphertext,
                                       int64_t timestamp, uint64_t reply_to_id) {
    auto stmt = db_.prepare(
        "INSERT INTO dm_thread_messages (thread_id, user_id, encrypted_content, timestamp, reply_to_id) "
        "VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!stmt.valid()) return 0;
    stmt.bind_int64(1, static_cast<int64_t>(thread_id));
    stmt.bind_int64(2, sender_id);
    stmt.bind_blob(3, ciphertext);
    stmt.bind_int64(4, timestamp);
    stmt.bind_int64(5, static_cast<int64_t>(reply_to_id));
    if (!stmt.execute()) return 0;
    return static_cast<uint64_t>(stmt.last_insert_id());
}

// Moving last_activity_at brings the thread to the front of get_threads.
void DmRelay::touch_thread(uint64_t thread_id, int64_t time_ms) {
    auto stmt = db_.prepare("UPDATE dm_threads SET last_activity_at = ?1 WHERE id = ?2");
    if (!stmt.valid()) return;
    stmt.bind_int64(1, time_ms);
    stmt.bind_int64(2, static_cast<int64_t>(thread_id));
    (void)stmt.execute();  // a failure is logged by the database layer
}

// A before of 0 or less starts from the newest message; otherwise only strictly older timestamps
// count. Rows are read newest first, up to limit, and each is charged to a PageBudget. The first
// row the budget refuses stops the read, and its timestamp goes to cut_newest_first. Example: with
// limit 50, before 0 and 120 messages, the newest 50 are read and then reversed.
std::vector<DmThreadMessageBroadcast> DmRelay::get_thread_messages(uint64_t thread_id, uint64_t conversation_id,
                                                                   int64_t before, uint16_t limit) {
    std::vector<DmThreadMessageBroadcast> page;
    // A zero limit returns an empty page without touching the database.
    if (limit == 0) return page;
    PageBudget budget;
    std::optional<int64_t> left_out;
    {
        // The inner JOIN on users leaves out messages whose sender has no users row.
        auto stmt = db_.prepare(
            "SELECT m.id, m.user_id, u.username, m.encrypted_content, m.timestamp, COALESCE(m.reply_to_id, 0) "
            "FROM dm_thread_messages m JOIN users u ON u.id = m.user_id "
            "WHERE m.thread_id = ?1 AND (?2 <= 0 OR m.timestamp < ?2) "
            "ORDER BY m.timestamp DESC, m.id DESC LIMIT ?3");
        stmt.bind_int64(1, static_cast<int64_t>(thread_id));
        stmt.bind_int64(2, before);
        stmt.bind_int64(3, limit);
        while (stmt.step()) {
            DmThreadMessageBroadcast m;
            m.message_id = stmt.col_u64(0);
            m.dm_thread_id = thread_id;
            m.conversation_id = conversation_id;
            m.sender_id = stmt.col_u32(1);
            m.sender_name = stmt.col_text(2);
            m.ciphertext = stmt.col_blob(3);
            m.timestamp = stmt.col_int64(4);
            m.reply_to_id = stmt.col_u64(5);
            if (!budget.take_row(m)) {
                left_out = m.timestamp;
                break;
            }
            page.push_back(std::move(m));
        }
    }
    // Rows carry no extras, so the budget above is the page's; this only
    // keeps a cut from splitting a millisecond.
    static std::atomic<int64_t> last_logged{0};
    cut_newest_first(page, left_out, "[DM]", last_logged);
    // Reversing hands the page back oldest first, so its last entry is the newest message.
    std::reverse(page.begin(), page.end());
    return page;
}

}  // namespace orvane::server
