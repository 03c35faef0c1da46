// The four event feeds: what changed in a channel strictly after a time, so a
// client holding messages can patch them, and their page of one frame.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <string>

#include "common/page_budget.h"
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
    // A limit of 0 becomes FEED_DEFAULT rows.
    stmt.bind_int64(3, limit == 0 ? MessageStore::FEED_DEFAULT : limit);
    std::vector<Record> out;
    while (stmt.step()) out.push_back(read(stmt));
    return out;
}

// The column order matches reaction_feed_sql's select list: message, user, emoji, then the event
// time.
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
    // The filter is strictly greater than `since`; for example, reaction_feed_sql("removed_at",
    // "removed_at IS NOT NULL") returns removals after the given time, oldest first.
    return "SELECT message_id, user_id, emoji_id, " + column + " FROM message_reactions "
           "WHERE channel_id = ? AND " + column + " > ? AND " + live_condition + " ORDER BY " + column + " LIMIT ?";
}
const std::string REACTIONS_ADDED_SQL = reaction_feed_sql("created_at", "removed_at IS NULL");
const std::string REACTIONS_REMOVED_SQL = reaction_feed_sql("removed_at", "removed_at IS NOT NULL");

}  // namespace

// Deleted messages are left out, since their deletion is reported by the deletes feed; the LEFT
// JOIN keeps an edit that has no signature row, and the signature is read from column 3 on.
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

namespace {

// One event of the page: when, which list, where in it, its bytes.
struct PageEvent {
    int64_t at;
    // 0 edits, 1 deletions, 2 reactions added, 3 reactions removed, which is also the index into
    // cut_events_page's kept array.
    int list;
    std::size_t index;
    std::size_t bytes;
};

// A list that came back with FEED_DEFAULT rows may have unread events after its last time, so
// `resume` keeps the earliest such last time; for example, full edits ending at 5000 and full
// deletions ending at 4200 give 4200.
template <class Event, class Time>
void gather(const std::vector<Event>& events, int list, Time&& time_of, std::vector<PageEvent>& out,
            std::optional<int64_t>& resume) {
    for (std::size_t i = 0; i < events.size(); ++i) out.push_back({time_of(events[i]), list, i, wire_size(events[i])});
    // A full list may go on past its last time.
    if (events.size() >= MessageStore::FEED_DEFAULT) {
        const int64_t last = time_of(events.back());
        resume = resume ? std::min(*resume, last) : last;
    }
}

// Compacts in place, keeping the marked events in their order.
template <class Event>
void keep_marked(std::vector<Event>& events, const std::vector<bool>& kept) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < events.size(); ++i)
        if (kept[i]) events[n++] = std::move(events[i]);
    events.resize(n);
}

}  // namespace

// Merges the four lists into one time order, keeps events while the frame budget takes them, and
// lowers server_time so the client's next ask starts before anything not sent.
void MessageStore::cut_events_page(ChannelEventsSinceResponse& page, int64_t since_ms) {
    std::vector<PageEvent> events;
    std::optional<int64_t> resume;  // the earliest time not wholly sent
    gather(page.edits, 0, [](const MessageEditEvent& e) { return e.edited_at; }, events, resume);
    gather(page.deletions, 1, [](const MessageDeleteEvent& e) { return e.deleted_at; }, events, resume);
    gather(page.reactions_added, 2, [](const ReactionEvent& e) { return e.at; }, events, resume);
    gather(page.reactions_removed, 3, [](const ReactionEvent& e) { return e.at; }, events, resume);
    // Stable, so equal times stay in list order (edits, deletions, added, removed) and in each
    // list's own order.
    std::stable_sort(events.begin(), events.end(), [](const PageEvent& a, const PageEvent& b) { return a.at < b.at; });

    std::vector<bool> kept[4] = {std::vector<bool>(page.edits.size()), std::vector<bool>(page.deletions.size()),
                                 std::vector<bool>(page.reactions_added.size()),
                                 std::vector<bool>(page.reactions_removed.size())};
    PageBudget budget;
    for (const PageEvent& e : events) {
        // The first event that does not fit ends the page: every later event is dropped too, so
        // what is kept is always a prefix in time.
        if (!budget.take(e.bytes)) {
            resume = resume ? std::min(*resume, e.at) : e.at;
            break;
        }
        kept[e.list][e.index] = true;
    }
    // The lists are rewritten only when the budget reports a cut; otherwise every event stays.
    if (budget.cut()) {
        keep_marked(page.edits, kept[0]);
        keep_marked(page.deletions, kept[1]);
        keep_marked(page.reactions_added, kept[2]);
        keep_marked(page.reactions_removed, kept[3]);
    }
    if (!resume) return;
    // Every event is after `since_ms`; when the page cannot move past it
    // otherwise, the rest of that one millisecond is skipped.
    int64_t next = *resume - 1;
    if (next <= since_ms) {
        next = *resume;
        // Shared by every call, so page_log_due can space the log lines out across pages.
        static std::atomic<int64_t> last_logged{0};
        if (page_log_due(last_logged))
            std::fprintf(stderr, "[MSG] Events page cut inside one millisecond (%lld): the rest of it is skipped\n",
                     static_cast<long long>(next));
    }
    // Only ever lowers the time the handler set before reading.
    page.server_time = std::min(page.server_time, next);
}

}  // namespace orvane::server
