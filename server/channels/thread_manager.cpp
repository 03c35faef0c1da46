/*
 * Reads and writes thread rows through prepared statements. Rows are read with one shared column
 * list and turned into `ThreadInfo` by `read_thread`. Small helpers run a statement with int64
 * parameters bound in order, read one integer, or collect user ids. The manager owns a
 * `SearchIndexFill` that fills `thread_messages_fts` from `thread_messages` by id. `sweep_expired`
 * archives or deletes threads idle past a cutoff.
 */
#include "server/channels/thread_manager.h"

#include <string>
#include <utility>

#include "server/auth/account_store.h"
#include "server/db/database.h"

namespace orvane::server {
namespace {

// The list ends in `FROM threads ` with a trailing space, so callers append a `WHERE` clause
// directly; its column order matches the indexes 0 to 8 in `read_thread`.
constexpr const char* THREAD_COLUMNS =
    "id, channel_id, parent_message_id, title, creator_id, created_at, last_activity_at, is_temporary, "
    "is_archived FROM threads ";

ThreadManager::ThreadInfo read_thread(const Database::Statement& stmt) {
    ThreadManager::ThreadInfo t;
    t.id = stmt.col_u64(0);
    t.channel_id = stmt.col_u32(1);
    t.parent_message_id = stmt.col_u64(2);
    t.title = stmt.col_text(3);
    t.creator_id = stmt.col_u32(4);
    t.created_at = stmt.col_int64(5);
    t.last_activity_at = stmt.col_int64(6);
    t.is_temporary = stmt.col_int64(7) != 0;
    t.is_archived = stmt.col_int64(8) != 0;
    // `found` is set only here, so a default `ThreadInfo{}` stands for a missing thread.
    t.found = true;
    return t;
}

// Parameters are bound from index 1 in list order, and `uint32` ids are widened to `int64`.
void bind_all(Database::Statement& stmt, std::initializer_list<int64_t> values) {
    int index = 1;
    for (int64_t v : values) stmt.bind_int64(index++, v);
}

}  // namespace

ThreadManager::ThreadManager(Database& db)
    : db_(db),
      index_(db, "thread_messages_fts", "INSERT INTO thread_messages_fts(rowid, content) SELECT id, content FROM thread_messages "
                 "WHERE id >= ?") {}

// Returns false when either preparing or executing the statement fails.
bool ThreadManager::run(const char* sql, std::initializer_list<int64_t> values) {
    auto stmt = db_.prepare(sql);
    if (!stmt.valid()) return false;
    bind_all(stmt, values);
    return stmt.execute();
}

int64_t ThreadManager::read_int(const char* sql, std::initializer_list<int64_t> values) {
    auto stmt = db_.prepare(sql);
    bind_all(stmt, values);
    // Yields 0 when no row comes back.
    return stmt.step() ? stmt.col_int64(0) : 0;
}

std::vector<uint32_t> ThreadManager::read_user_ids(const char* sql, uint64_t thread_id) {
    std::vector<uint32_t> ids;
    auto stmt = db_.prepare(sql);
    stmt.bind_int64(1, static_cast<int64_t>(thread_id));
    while (stmt.step()) ids.push_back(stmt.col_u32(0));
    return ids;
}

uint64_t ThreadManager::create_thread(uint32_t channel_id, uint64_t parent_message_id, const std::string& title,
                                      uint32_t creator_id, bool is_temporary, int64_t now_ms) {
    auto stmt = db_.prepare(
        "INSERT INTO threads (channel_id, parent_message_id, title, creator_id, created_at, last_activity_at, "
        "is_temporary) VALUES (?, ?, ?, ?, ?, ?, ?)");
    if (!stmt.valid()) return 0;
    stmt.bind_int64(1, channel_id);
    stmt.bind_int64(2, static_cast<int64_t>(parent_message_id));
    stmt.bind_text(3, title);
    stmt.bind_int64(4, creator_id);
    stmt.bind_int64(5, now_ms);
    stmt.bind_int64(6, now_ms);
    stmt.bind_int(7, is_temporary ? 1 : 0);
    if (!stmt.execute()) return 0;
    // The new row's id; callers take 0 as failure.
    return static_cast<uint64_t>(stmt.last_insert_id());
}

bool ThreadManager::delete_thread(uint64_t thread_id) {
    // Pending index fills run first, as `search_index_fill.h` requires before any statement that
    // removes rows; when they fail the thread is kept and false is returned.
    if (!db_.run_deferred()) return false;
    return run("DELETE FROM threads WHERE id = ?", {static_cast<int64_t>(thread_id)});
}

bool ThreadManager::archive_thread(uint64_t thread_id) {
    return run("UPDATE threads SET is_archived = 1 WHERE id = ?", {static_cast<int64_t>(thread_id)});
}

bool ThreadManager::unarchive_thread(uint64_t thread_id, int64_t now_ms) {
    return run("UPDATE threads SET is_archived = 0, last_activity_at = ? WHERE id = ?",
               {now_ms, static_cast<int64_t>(thread_id)});
}

void ThreadManager::update_activity(uint64_t thread_id, int64_t time_ms) {
    (void)run("UPDATE threads SET last_activity_at = ? WHERE id = ?", {time_ms, static_cast<int64_t>(thread_id)});
}

// Archives only threads still open under that parent message, so already archived rows are not
// rewritten.
void ThreadManager::archive_threads_for_message(uint64_t message_id) {
    (void)run("UPDATE threads SET is_archived = 1 WHERE parent_message_id = ? AND is_archived = 0",
              {static_cast<int64_t>(message_id)});
}

ThreadManager::ThreadInfo ThreadManager::get_thread_info(uint64_t thread_id) {
    auto stmt = db_.prepare(std::string("SELECT ") + THREAD_COLUMNS + "WHERE id = ?");
    stmt.bind_int64(1, static_cast<int64_t>(thread_id));
    // An unknown id gives a default info whose `found` is false.
    return stmt.step() ? read_thread(stmt) : ThreadInfo{};
}

int ThreadManager::get_channel_thread_count(uint32_t channel_id) {
    // Only open threads count, and this is the figure the per-channel limit is checked against.
    return static_cast<int>(
        read_int("SELECT COUNT(*) FROM threads WHERE channel_id = ? AND is_archived = 0", {channel_id}));
}

// The kept rows are a prefix of the order, so the statement never needs to
// read past LIST_MAX rows.
std::vector<ThreadManager::ThreadInfo> ThreadManager::get_channel_threads(uint32_t channel_id,
                                                                          bool include_archived) {
    std::vector<ThreadInfo> list;
    auto stmt = db_.prepare(std::string("SELECT ") + THREAD_COLUMNS + "WHERE channel_id = ?" +
                            (include_archived ? "" : " AND is_archived = 0") +
                            " ORDER BY is_archived ASC, last_activity_at DESC, id DESC LIMIT 200");
    stmt.bind_int64(1, channel_id);
    std::size_t archived = 0;
    // Open rows sort before archived ones, so once the archived cap trips no open row can follow
    // and the `break` loses nothing.
    while (list.size() < LIST_MAX && stmt.step()) {
        ThreadInfo t = read_thread(stmt);
        // `archived` grows only on archived rows, because `&&` skips the increment for open ones.
        if (t.is_archived && ++archived > LIST_ARCHIVED_MAX) break;
        list.push_back(std::move(t));
    }
    return list;
}

int ThreadManager::get_reply_count(uint64_t thread_id) {
    return static_cast<int>(
        read_int("SELECT COUNT(*) FROM thread_messages WHERE thread_id = ?", {static_cast<int64_t>(thread_id)}));
}

std::string ThreadManager::get_creator_username(uint32_t user_id) {
    return accounts::username_of(db_, user_id);
}

ThreadManager::SweepResult ThreadManager::sweep_expired(int32_t idle_hours, int64_t now_ms) {
    SweepResult result;
    // A zero or negative setting turns sweeping off and returns empty lists.
    if (idle_hours <= 0) return result;
    // For example, 24 hours puts the cutoff 86,400,000 ms before now.
    const int64_t cutoff = now_ms - static_cast<int64_t>(idle_hours) * 3600000;
    {
        auto stmt = db_.prepare(
            "SELECT id, is_temporary, channel_id FROM threads "
            "WHERE is_archived = 0 AND last_activity_at < ? ORDER BY id");
        stmt.bind_int64(1, cutoff);
        // Listing ends in this block, so the select is finished before any archive or delete
        // statement runs.
        while (stmt.step()) {
            const ThreadRef ref{stmt.col_u64(0), stmt.col_u32(2)};
            (stmt.col_int64(1) != 0 ? result.deleted : result.archived).push_back(ref);
        }
    }
    // A failed statement is logged by the database layer; the thread stays
    // listed, as the callers announce the lists whole.
    for (const ThreadRef& ref : result.archived) (void)archive_thread(ref.first);
    // Each delete runs the deferred index writes first, through `delete_thread`.
    for (const ThreadRef& ref : result.deleted) (void)delete_thread(ref.first);
    return result;
}

}  // namespace orvane::server
