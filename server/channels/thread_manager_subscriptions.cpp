// ThreadManager: thread reactions and subscriptions.
#include <algorithm>
#include <charconv>
#include <limits>
#include <string>
#include <string_view>

#include "common/reaction_emojis.h"
#include "server/channels/message_sql.h"
#include "server/channels/thread_manager.h"
#include "server/db/database.h"

namespace orvane::server {
namespace {

// Pieces of the comma-separated list that are not unsigned decimal numbers
// are skipped.
std::vector<uint32_t> parse_user_ids(std::string_view list) {
    // Each comma-separated piece must parse whole with from_chars: an empty piece, a sign, a
    // trailing character or a value past 32 bits fails and is dropped. For example, "7,x,,12"
    // yields {7, 12}, and an empty list yields none.
    std::vector<uint32_t> ids;
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view piece = list.substr(0, comma);
        uint32_t id = 0;
        const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), id);
        if (ec == std::errc() && end == piece.data() + piece.size()) ids.push_back(id);
        // The last piece has no comma after it, so npos ends the loop here instead of reaching
        // remove_prefix.
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return ids;
}

}  // namespace

bool ThreadManager::add_reaction(uint64_t message_id, uint32_t user_id, const std::string& emoji_id,
                                 int64_t now_ms) {
    // OR IGNORE turns a repeated reaction into a no-op that still executes, so the call returns
    // true without adding a row.
    auto stmt = db_.prepare(
        "INSERT OR IGNORE INTO thread_message_reactions (message_id, user_id, emoji_id, created_at) "
        "VALUES (?, ?, ?, ?)");
    if (!stmt.valid()) return false;
    stmt.bind_int64(1, static_cast<int64_t>(message_id));
    stmt.bind_int64(2, user_id);
    stmt.bind_text(3, emoji_id);
    stmt.bind_int64(4, now_ms);
    return stmt.execute();
}

bool ThreadManager::emoji_fits(uint64_t message_id, const std::string& emoji_id) {
    // The query yields the message's distinct emoji count and whether this emoji is already among
    // them (MAX of the comparison, 0 when there are no rows); reaction_fits decides from those two
    // values.
    return message_sql::reaction_fits(db_,
                                      "SELECT COUNT(DISTINCT emoji_id), COALESCE(MAX(emoji_id = ?), 0) "
                                      "FROM thread_message_reactions WHERE message_id = ?",
                                      message_id, emoji_id);
}

bool ThreadManager::remove_reaction(uint64_t message_id, uint32_t user_id, const std::string& emoji_id) {
    // Only the caller's own reaction with this emoji is removed, and matching no row still counts
    // as success.
    auto stmt = db_.prepare(
        "DELETE FROM thread_message_reactions WHERE message_id = ? AND user_id = ? AND emoji_id = ?");
    if (!stmt.valid()) return false;
    stmt.bind_int64(1, static_cast<int64_t>(message_id));
    stmt.bind_int64(2, user_id);
    stmt.bind_text(3, emoji_id);
    return stmt.execute();
}

std::vector<ReactionInfo> ThreadManager::get_reactions(uint64_t message_id) {
    std::vector<ReactionInfo> list;
    // The query returns one row per emoji, and GROUP_CONCAT joins that emoji's user ids with
    // commas for parse_user_ids to split. With no ORDER BY, the emoji order is whatever the
    // database returns.
    auto stmt = db_.prepare(
        "SELECT emoji_id, GROUP_CONCAT(user_id), COUNT(*) FROM thread_message_reactions "
        "WHERE message_id = ? GROUP BY emoji_id");
    // There is no valid() check: a statement that failed to prepare steps no row, so the reader
    // returns an empty list.
    stmt.bind_int64(1, static_cast<int64_t>(message_id));
    while (stmt.step()) {
        ReactionInfo& r = list.emplace_back();
        r.emoji_id = stmt.col_text(0);
        r.user_ids = parse_user_ids(stmt.col_text(1));
        // The wire count is 16 bits.
        r.count = static_cast<uint16_t>(
            std::min<int64_t>(stmt.col_int64(2), std::numeric_limits<uint16_t>::max()));
    }
    return list;
}

// Only a new row is written, with is_muted 0; for an existing pair the insert is ignored, so its
// mute flag stays.
void ThreadManager::subscribe(uint64_t thread_id, uint32_t user_id) {
    (void)run("INSERT OR IGNORE INTO thread_subscriptions (thread_id, user_id, is_muted) VALUES (?, ?, 0)",
              {static_cast<int64_t>(thread_id), user_id});
}

void ThreadManager::unsubscribe(uint64_t thread_id, uint32_t user_id) {
    (void)run("DELETE FROM thread_subscriptions WHERE thread_id = ? AND user_id = ?",
              {static_cast<int64_t>(thread_id), user_id});
}

bool ThreadManager::is_subscribed(uint64_t thread_id, uint32_t user_id) {
    // SELECT 1 reads as 1 when the row exists, and read_int gives 0 when there is none.
    return read_int("SELECT 1 FROM thread_subscriptions WHERE thread_id = ? AND user_id = ?",
                    {static_cast<int64_t>(thread_id), user_id}) != 0;
}

bool ThreadManager::is_muted(uint64_t thread_id, uint32_t user_id) {
    // Without a subscription row this reads as 0, so a user who is not subscribed counts as
    // unmuted.
    return read_int("SELECT is_muted FROM thread_subscriptions WHERE thread_id = ? AND user_id = ?",
                    {static_cast<int64_t>(thread_id), user_id}) != 0;
}

// The result of run is dropped, so callers never learn whether the write failed.
void ThreadManager::set_muted(uint64_t thread_id, uint32_t user_id, bool muted) {
    (void)run("UPDATE thread_subscriptions SET is_muted = ? WHERE thread_id = ? AND user_id = ?",
              {muted ? 1 : 0, static_cast<int64_t>(thread_id), user_id});
}

std::vector<uint32_t> ThreadManager::get_subscribers(uint64_t thread_id) {
    return read_user_ids("SELECT user_id FROM thread_subscriptions WHERE thread_id = ?", thread_id);
}

std::vector<uint32_t> ThreadManager::get_notifiable_subscribers(uint64_t thread_id) {
    // This differs from get_subscribers only in the is_muted = 0 filter, so muted subscribers are
    // left out.
    return read_user_ids("SELECT user_id FROM thread_subscriptions WHERE thread_id = ? AND is_muted = 0",
                         thread_id);
}

}  // namespace orvane::server
