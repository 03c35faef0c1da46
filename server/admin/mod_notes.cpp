/*
 * Stores and reads moderator notes in the mod_notes table, preparing one statement per call.
 * Deletion and author lookup match on both note id and member id, so a note id from another
 * member's file finds nothing. A kind is stored as an integer: warning_count and list both treat 1
 * as a warning. The note id from add is what remove and author_of take.
 */
#include "server/admin/mod_notes.h"

#include <algorithm>
#include <cstdint>

#include "common/utf8_cut.h"
#include "server/db/database.h"

namespace orvane::server {

uint64_t ModNotes::add(uint32_t user_id, ModNoteKind kind, uint32_t author_id, std::string_view author_name,
                       std::string_view text, int64_t created_at) {
    // Empty text returns 0 before the database is touched.
    if (text.empty()) return 0;
    auto stmt = db_.prepare(
        "INSERT INTO mod_notes (user_id, kind, author_id, author_name, text, created_at) VALUES (?, ?, ?, ?, ?, ?)");
    stmt.bind_int64(1, user_id);
    stmt.bind_int(2, static_cast<int32_t>(kind));
    stmt.bind_int64(3, author_id);
    stmt.bind_text(4, author_name);
    // Cut on a character boundary so the stored text stays valid UTF-8.
    stmt.bind_text(5, utf8_prefix(text, MAX_TEXT_BYTES));
    stmt.bind_int64(6, created_at);
    if (!stmt.execute()) return 0;
    // The row id of the insert is the new note's id and is never 0 on success, which is why 0 can
    // mean failure.
    return static_cast<uint64_t>(stmt.last_insert_id());
}

std::vector<ModNote> ModNotes::list(uint32_t user_id, uint64_t limit) {
    std::vector<ModNote> notes;
    auto stmt = db_.prepare(
        "SELECT id, kind, author_id, author_name, text, created_at FROM mod_notes WHERE user_id = ? "
        "ORDER BY created_at DESC, id DESC LIMIT ?");
    stmt.bind_int64(1, user_id);
    // The limit is bound as a signed value, so it is capped at INT64_MAX to keep a huge uint64
    // from turning negative.
    stmt.bind_int64(2, static_cast<int64_t>(std::min<uint64_t>(limit, INT64_MAX)));
    while (stmt.step()) {
        ModNote n;
        n.id = stmt.col_u64(0);
        // Any stored kind other than 1 reads as a plain note.
        n.kind = stmt.col_int64(1) == 1 ? ModNoteKind::Warning : ModNoteKind::Note;
        n.author_id = stmt.col_u32(2);
        n.author_name = stmt.col_text(3);
        n.text = stmt.col_text(4);
        n.created_at = stmt.col_int64(5);
        notes.push_back(std::move(n));
    }
    return notes;
}

bool ModNotes::remove(uint32_t user_id, uint64_t note_id) {
    auto stmt = db_.prepare("DELETE FROM mod_notes WHERE id = ? AND user_id = ?");
    stmt.bind_int64(1, static_cast<int64_t>(note_id));
    stmt.bind_int64(2, user_id);
    // A successful statement that matched no row still returns false, because changes() is 0.
    return stmt.execute() && stmt.changes() > 0;
}

uint32_t ModNotes::warning_count(uint32_t user_id) {
    auto stmt = db_.prepare("SELECT COUNT(*) FROM mod_notes WHERE user_id = ? AND kind = 1");
    stmt.bind_int64(1, user_id);
    // If no row comes back, the result is 0.
    return stmt.step() ? stmt.col_u32(0) : 0;
}

uint32_t ModNotes::author_of(uint32_t user_id, uint64_t note_id) {
    auto stmt = db_.prepare("SELECT author_id FROM mod_notes WHERE id = ? AND user_id = ?");
    stmt.bind_int64(1, static_cast<int64_t>(note_id));
    stmt.bind_int64(2, user_id);
    // The handle_mod_note_delete handler reads 0 as "Note not found", so an author id of 0 and a
    // missing note look the same.
    return stmt.step() ? stmt.col_u32(0) : 0;
}

}  // namespace orvane::server
