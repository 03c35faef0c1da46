// The two page readers: history (scroll-back by time) and since (catch-up by
// id). Both run one page query with the reply and author look-ups as joins,
// then attach the page's extras; each page stays within one frame of
// PAGE_FRAME_BYTES (page_budget.h). A message no frame can carry is left out
// (broadcast_size.h) and the reader queries on past it
// (read_past_unsendable.h), so a reader paging on never stops at one.
#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "common/page_budget.h"
#include "server/channels/message_sql.h"
#include "server/channels/message_store.h"
#include "server/channels/read_past_unsendable.h"

namespace orvane::server {

namespace {

using message_sql::as_i64;
using message_sql::read_message_head;

// The replied-to row is joined only within the same channel and is not
// filtered on deleted_at: a soft-deleted message keeps its text and is still
// quoted. A message whose author row is gone is never part of a page.
#define PAGE_QUERY                                                                                           \
    "SELECT m.id, m.channel_id, m.user_id, COALESCE(m.webhook_name, u.username), m.content, m.timestamp, "   \
    "m.reply_to_id, r.content, COALESCE(r.webhook_name, ru.username), COALESCE(m.edited_at, 0), "            \
    "COALESCE(m.is_pinned, 0), COALESCE(m.forwarded_from_id, 0), COALESCE(m.forwarded_from_channel, 0), "    \
    "COALESCE(m.forwarded_from_username, ''), m.webhook_name IS NOT NULL "                                   \
    "FROM messages m JOIN users u ON u.id = m.user_id "                                                      \
    "LEFT JOIN messages r ON r.id = m.reply_to_id AND r.channel_id = m.channel_id "                          \
    "LEFT JOIN users ru ON ru.id = r.user_id "                                                               \
    "WHERE m.channel_id = ?1 AND m.deleted_at IS NULL "

// Newest first; equal times by id, so pages are the same on every read.
const std::string HISTORY_SQL = PAGE_QUERY "ORDER BY m.timestamp DESC, m.id DESC LIMIT ?2";
const std::string HISTORY_BEFORE_SQL =
    PAGE_QUERY "AND m.timestamp < ?2 ORDER BY m.timestamp DESC, m.id DESC LIMIT ?3";
// The rest of a full page's oldest millisecond.
const std::string HISTORY_TIES_SQL =
    PAGE_QUERY "AND m.timestamp = ?2 AND m.id < ?3 ORDER BY m.id DESC LIMIT ?4";
const std::string SINCE_SQL = PAGE_QUERY "AND m.id > ?2 ORDER BY m.id LIMIT ?3";

#undef PAGE_QUERY

// The page's first columns, the replied-to author without a webhook name.
constexpr const char* PINNED_SQL =
    "SELECT m.id, m.channel_id, m.user_id, COALESCE(m.webhook_name, u.username), m.content, m.timestamp, "
    "m.reply_to_id, r.content, ru.username, COALESCE(m.edited_at, 0), COALESCE(m.is_pinned, 0) "
    "FROM messages m JOIN users u ON u.id = m.user_id "
    "LEFT JOIN messages r ON r.id = m.reply_to_id AND r.channel_id = m.channel_id "
    "LEFT JOIN users ru ON ru.id = r.user_id "
    "WHERE m.channel_id = ? AND m.is_pinned = 1 AND m.deleted_at IS NULL "
    "ORDER BY m.timestamp DESC";

TextMessageBroadcast read_page_row(const Database::Statement& stmt) {
    TextMessageBroadcast m = read_message_head(stmt);
    m.forwarded_from_id = stmt.col_u64(11);
    m.forwarded_from_channel = stmt.col_u32(12);
    m.forwarded_from_username = stmt.col_text(13);
    m.is_webhook = stmt.col_int64(14) != 0;
    return m;
}

// Appends rows while their heads fit `budget` (the extras come later and are
// cut again); a step failure ends the page with what was read. The time of
// the first row left out, when the budget left one out.
std::optional<int64_t> read_rows(Database::Statement& stmt, std::vector<TextMessageBroadcast>& out,
                                 PageBudget& budget) {
    while (stmt.step()) {
        TextMessageBroadcast m = read_page_row(stmt);
        if (!budget.take_row(m)) return m.timestamp;
        out.push_back(std::move(m));
    }
    return std::nullopt;
}

// One read of a history page: up to `rows` messages older than `before` (none:
// from the newest), newest first, with the rest of its oldest millisecond
// when more share it. True when older messages remain; `left_out` as
// read_rows gives it.
bool read_history_batch(Database& db, uint32_t channel_id, std::optional<int64_t> before, int64_t rows,
                        PageBudget& heads, std::vector<TextMessageBroadcast>& batch,
                        std::optional<int64_t>& left_out) {
    {
        // One row past the batch tells whether its oldest time goes on.
        auto stmt = db.prepare(before ? HISTORY_BEFORE_SQL : HISTORY_SQL);
        stmt.bind_int64(1, channel_id);
        int next = 2;
        if (before) stmt.bind_int64(next++, *before);
        stmt.bind_int64(next, rows + 1);
        left_out = read_rows(stmt, batch, heads);
    }
    if (left_out || static_cast<int64_t>(batch.size()) <= rows) return false;
    const bool tied = batch[rows].timestamp == batch[rows - 1].timestamp;
    batch.pop_back();
    if (tied) {
        auto ties = db.prepare(HISTORY_TIES_SQL);
        ties.bind_int64(1, channel_id);
        ties.bind_int64(2, batch.back().timestamp);
        ties.bind_int64(3, as_i64(batch.back().message_id));
        ties.bind_int64(4, MessageStore::HISTORY_PAGE_MAX);
        left_out = read_rows(ties, batch, heads);
    }
    return true;
}

}  // namespace

std::vector<TextMessageBroadcast> MessageStore::get_history(uint32_t channel_id, int64_t before_ms, uint16_t limit) {
    const int64_t rows = std::min(limit, HISTORY_PAGE_MAX);
    if (rows == 0) return {};
    PageBudget heads;
    std::optional<int64_t> left_out;
    std::optional<int64_t> before;
    if (before_ms != 0) before = before_ms;
    auto page = channels::read_past_unsendable<TextMessageBroadcast>(
        static_cast<std::size_t>(rows), [&](std::size_t wanted, std::vector<TextMessageBroadcast>& batch) {
            const bool more = read_history_batch(db_, channel_id, before, static_cast<int64_t>(wanted), heads,
                                                 batch, left_out);
            attach_page_extras(batch);  // still newest first
            if (!batch.empty()) before = batch.back().timestamp;
            return more && !left_out;
        });
    static std::atomic<int64_t> last_logged{0};
    cut_newest_first(page, left_out, "[MSG]", last_logged);
    std::reverse(page.begin(), page.end());
    return page;
}

std::vector<TextMessageBroadcast> MessageStore::get_messages_since(uint32_t channel_id, uint64_t after_id,
                                                                   uint16_t limit, bool* cut) {
    const uint16_t rows = limit == 0 ? SINCE_PAGE_DEFAULT : std::min(limit, SINCE_PAGE_MAX);
    if (cut) *cut = false;
    // No stored id is that high (a relayed message's id can be), and as a
    // signed bind it would wrap round and match the channel's first message.
    if (after_id >= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return {};
    PageBudget heads;
    bool left_out = false;
    uint64_t after = after_id;
    auto page = channels::read_past_unsendable<TextMessageBroadcast>(
        rows, [&](std::size_t wanted, std::vector<TextMessageBroadcast>& batch) {
            {
                auto stmt = db_.prepare(SINCE_SQL);
                stmt.bind_int64(1, channel_id);
                stmt.bind_int64(2, as_i64(after));
                stmt.bind_int64(3, static_cast<int64_t>(wanted));
                left_out = read_rows(stmt, batch, heads).has_value();
            }
            const bool full = batch.size() == wanted;
            attach_page_extras(batch);
            if (!batch.empty()) after = batch.back().message_id;
            return full && !left_out;
        });
    // Ascending ids: the next page starts after the last one kept.
    left_out = cut_to_page(page) || left_out;
    if (cut) *cut = left_out;
    return page;
}

std::optional<std::vector<TextMessageBroadcast>> MessageStore::get_pinned(uint32_t channel_id) {
    auto stmt = db_.prepare(PINNED_SQL);
    if (!stmt.valid()) return std::nullopt;
    stmt.bind_int64(1, channel_id);
    std::vector<TextMessageBroadcast> pinned;
    PageBudget budget;
    while (stmt.step()) {
        TextMessageBroadcast m = read_message_head(stmt);
        m.reply_content = stmt.col_text(7);
        m.edited_at = 0;
        if (!budget.take_row(m)) break;
        pinned.push_back(std::move(m));
    }
    return pinned;
}

}  // namespace orvane::server
