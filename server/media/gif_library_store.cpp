/*
 * Reads and writes the gif_library table through prepared statements on the Database. Searches
 * rank by use_count and then added_at, both descending. add uses INSERT OR IGNORE, so listing an
 * item twice leaves the first row alone. The tag, count and remove helpers report nothing to their
 * callers: a statement that fails to prepare just returns.
 */
#include "server/media/gif_library_store.h"

#include "server/db/database.h"

namespace orvane::server::gif_library {

std::vector<GifLibraryEntry> search(Database& db, const std::string& query, uint32_t limit) {
    const bool all = query.empty();
    // There are two fixed statements, so the number of placeholders differs: the limit is
    // parameter 1 when listing everything and parameter 3 when filtering.
    auto stmt = db.prepare(all ? "SELECT media_id, filename, tags, use_count FROM gif_library "
                                 "ORDER BY use_count DESC, added_at DESC LIMIT ?"
                               : "SELECT media_id, filename, tags, use_count FROM gif_library "
                                 "WHERE filename LIKE ? COLLATE NOCASE OR tags LIKE ? COLLATE NOCASE "
                                 "ORDER BY use_count DESC, added_at DESC LIMIT ?");
    std::vector<GifLibraryEntry> rows;
    if (!stmt.valid()) return rows;
    int next = 1;
    if (!all) {
        // The query goes in unescaped: "cat" becomes "%cat%", and the same pattern is bound to
        // both the name and the tags, so either one matching is enough.
        const std::string pattern = "%" + query + "%";
        stmt.bind_text(next++, pattern);
        stmt.bind_text(next++, pattern);
    }
    stmt.bind_int64(next, limit);
    while (stmt.step()) {
        GifLibraryEntry e;
        e.media_id = stmt.col_u64(0);
        e.filename = stmt.col_text(1);
        e.tags = stmt.col_text(2);
        e.use_count = stmt.col_u32(3);
        rows.push_back(std::move(e));
    }
    return rows;
}

bool contains(Database& db, uint64_t media_id) {
    auto stmt = db.prepare("SELECT 1 FROM gif_library WHERE media_id = ?");
    stmt.bind_int64(1, static_cast<int64_t>(media_id));
    return stmt.step();
}

bool add(Database& db, uint64_t media_id, const std::string& filename, uint32_t added_by, int64_t added_at,
         uint32_t use_count) {
    auto stmt = db.prepare(
        "INSERT OR IGNORE INTO gif_library (media_id, filename, tags, added_by, added_at, use_count) "
        "VALUES (?, ?, '', ?, ?, ?)");
    if (!stmt.valid()) return false;
    stmt.bind_int64(1, static_cast<int64_t>(media_id));
    stmt.bind_text(2, filename);
    stmt.bind_int64(3, added_by);
    stmt.bind_int64(4, added_at);
    stmt.bind_int64(5, use_count);
    // An ignored insert changes no row, so an item that is already listed returns false here.
    return stmt.execute() && stmt.changes() == 1;
}

void set_tags(Database& db, uint64_t media_id, const std::string& tags) {
    auto stmt = db.prepare("UPDATE gif_library SET tags = ? WHERE media_id = ?");
    if (!stmt.valid()) return;
    stmt.bind_text(1, tags);
    stmt.bind_int64(2, static_cast<int64_t>(media_id));
    (void)stmt.execute();  // logged by the database
}

void count_use(Database& db, uint64_t media_id) {
    // The count is raised inside the statement, so the old value never has to be read first.
    auto stmt = db.prepare("UPDATE gif_library SET use_count = use_count + 1 WHERE media_id = ?");
    if (!stmt.valid()) return;
    stmt.bind_int64(1, static_cast<int64_t>(media_id));
    (void)stmt.execute();  // logged by the database
}

void remove(Database& db, uint64_t media_id) {
    auto stmt = db.prepare("DELETE FROM gif_library WHERE media_id = ?");
    if (!stmt.valid()) return;
    stmt.bind_int64(1, static_cast<int64_t>(media_id));
    (void)stmt.execute();  // logged by the database
}

}  // namespace orvane::server::gif_library
