// Thread messages: writes, the single-message reader, history pages (a
// message no frame can carry left out and read on past) and the attachment
// list. Rows are deleted outright; new rows reach the search index once per
// pass (search_index_fill.h), and triggers keep it in step with every edit
// and delete of an indexed row.
#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <string>

#include "common/page_budget.h"
#include "server/channels/message_sql.h"
#include "server/channels/read_past_unsendable.h"
#include "server/channels/thread_manager.h"
#include "server/db/database.h"
#include "server/db/pass_transaction.h"
#include "server/media/media_store_attachments.h"

namespace orvane::server {

namespace {

// Newest first, equal times by id, up to ?4 rows before (?2 ms, ?3 id).
constexpr const char* HISTORY_SQL =
    "SELECT m.id, m.thread_id, t.channel_id, m.user_id, u.username, m.content, m.timestamp, "
    "COALESCE(m.reply_to_id, 0), r.content, ru.username, COALESCE(m.edited_at, 0), r.id "
    "FROM thread_messages m JOIN users u ON u.id = m.user_id JOIN threads t ON t.id = m.thread_id "
    "LEFT JOIN thread_messages r ON r.id = m.reply_to_id AND r.thread_id = m.thread_id "
    "LEFT JOIN users ru ON ru.id = r.user_id "
    "WHERE m.thread_id = ?1 AND m.timestamp <= ?2 AND (m.timestamp < ?2 OR m.id < ?3) "
    "ORDER BY m.timestamp DESC, m.id DESC LIMIT ?4";

ThreadMessageBroadcast read_history_row(const Database::Statement& stmt) {
    ThreadMessageBroadcast m;
    m.message_id = stmt.col_u64(0);
    m.thread_id = stmt.col_u64(1);
    m.channel_id = stmt.col_u32(2);
    m.sender_id = stmt.col_u32(3);
    m.sender_name = stmt.col_text(4);
    m.content = stmt.col_text(5);
    m.timestamp = stmt.col_int64(6);
    m.reply_to_id = stmt.col_u64(7);
    if (!stmt.col_is_null(11)) {
        m.reply_content = message_sql::reply_excerpt(stmt.col_text(8));
        m.reply_sender = stmt.col_text(9);
    }
    m.edited = stmt.col_int64(10) != 0;
    return m;
}

}  // namespace

uint64_t ThreadManager::store_message(uint64_t thread_id, uint32_t user_id, const std::string& content,
                                      int64_t timestamp_ms, uint64_t reply_to_id) {
    // Outside a pass the row and its index entry commit together.
    std::optional<Transaction> alone;
    if (!db_.pass()) alone.emplace(db_);
    auto stmt = db_.prepare(
        "INSERT INTO thread_messages (thread_id, user_id, content, timestamp, reply_to_id) VALUES (?, ?, ?, ?, ?)");
    if (!stmt.valid()) return 0;
    stmt.bind_int64(1, static_cast<int64_t>(thread_id));
    stmt.bind_int64(2, user_id);
    stmt.bind_text(3, content);
    stmt.bind_int64(4, timestamp_ms);
    if (reply_to_id == 0)
        stmt.bind_null(5);
    else
        stmt.bind_int64(5, static_cast<int64_t>(reply_to_id));
    if (!stmt.execute()) return 0;
    const auto id = static_cast<uint64_t>(stmt.last_insert_id());
    if (!index_.inserted(id)) return 0;
    if (alone && !alone->commit()) return 0;
    return id;
}

bool ThreadManager::edit_message(uint64_t message_id, const std::string& content, int64_t edited_at_ms) {
    if (!db_.run_deferred()) return false;
    auto stmt = db_.prepare("UPDATE thread_messages SET content = ?, edited_at = ? WHERE id = ?");
    if (!stmt.valid()) return false;
    stmt.bind_text(1, content);
    stmt.bind_int64(2, edited_at_ms);
    stmt.bind_int64(3, static_cast<int64_t>(message_id));
    return stmt.execute();
}

bool ThreadManager::delete_message(uint64_t message_id) {
    if (!db_.run_deferred()) return false;
    return run("DELETE FROM thread_messages WHERE id = ?", {static_cast<int64_t>(message_id)});
}

ThreadManager::ThreadMessageInfo ThreadManager::get_message_info(uint64_t message_id) {
    auto stmt = db_.prepare("SELECT user_id, thread_id, timestamp, content FROM thread_messages WHERE id = ?");
    stmt.bind_int64(1, static_cast<int64_t>(message_id));
    if (!stmt.step()) return {};
    return {stmt.col_u32(0), stmt.col_u64(1), stmt.col_int64(2),
            stmt.col_text(3), true};
}

std::vector<ThreadMessageBroadcast> ThreadManager::get_history(uint64_t thread_id, int64_t before_ms,
                                                               uint32_t limit) {
    limit = std::min(limit, HISTORY_MAX);
    if (limit == 0) return {};
    PageBudget heads;  // stops the read early; the extras are cut again below
    std::optional<int64_t> left_out;
    // Rows are read strictly before (time, id): first the client's time (id 0:
    // nothing of that time) or, with none, past every row; then the last row
    // read, so a batch read on after rows left out starts just past them.
    constexpr int64_t NO_BOUND = std::numeric_limits<int64_t>::max();
    int64_t before_time = before_ms == 0 ? NO_BOUND : before_ms;
    int64_t before_id = before_ms == 0 ? NO_BOUND : 0;
    auto page = channels::read_past_unsendable<ThreadMessageBroadcast>(
        limit, [&](std::size_t wanted, std::vector<ThreadMessageBroadcast>& batch) {
            {
                auto stmt = db_.prepare(HISTORY_SQL);
                stmt.bind_int64(1, static_cast<int64_t>(thread_id));
                stmt.bind_int64(2, before_time);
                stmt.bind_int64(3, before_id);
                stmt.bind_int64(4, static_cast<int64_t>(wanted));
                while (stmt.step()) {
                    ThreadMessageBroadcast m = read_history_row(stmt);
                    if (!heads.take_row(m)) {
                        left_out = m.timestamp;
                        break;
                    }
                    batch.push_back(std::move(m));
                }
            }
            for (ThreadMessageBroadcast& m : batch) {
                m.attachments = get_attachments(m.message_id);
                m.reactions = get_reactions(m.message_id);
            }
            if (!batch.empty()) {
                before_time = batch.back().timestamp;
                before_id = static_cast<int64_t>(batch.back().message_id);
            }
            return batch.size() == wanted && !left_out;
        });
    static std::atomic<int64_t> last_logged{0};
    cut_newest_first(page, left_out, "[Threads]", last_logged);
    std::reverse(page.begin(), page.end());
    return page;
}

void ThreadManager::add_attachment(uint64_t message_id, uint64_t media_id) {
    (void)run("INSERT INTO thread_message_attachments (message_id, media_id) VALUES (?, ?)",
              {static_cast<int64_t>(message_id), static_cast<int64_t>(media_id)});
}

std::vector<AttachmentInfo> ThreadManager::get_attachments(uint64_t message_id) {
    auto stmt = db_.prepare("SELECT media_id FROM thread_message_attachments WHERE message_id = ? ORDER BY id");
    stmt.bind_int64(1, static_cast<int64_t>(message_id));
    std::vector<media::AttachmentLink> links;
    while (stmt.step()) links.emplace_back(message_id, stmt.col_u64(0));
    auto found = media::attachments_of(db_, links);
    std::vector<AttachmentInfo> list = std::move(found[message_id]);
    // Thread replies have never carried the larger preview; kept as it was.
    for (AttachmentInfo& a : list) a.preview_id = 0;
    return list;
}

}  // namespace orvane::server
