/*
 * Thin wrappers over SQL statements on the soundboard table. Each function prepares its own
 * statement, binds its arguments and runs it. A failed prepare is reported as nullopt, NotPrepared
 * or false, while execution results are ignored except in insert.
 */
#include "server/media/soundboard_store.h"

#include <cmath>

#include "server/db/database.h"

namespace orvane::server::soundboard {

std::optional<std::vector<SoundboardEntry>> list(Database& db) {
    auto stmt = db.prepare("SELECT id, name, media_id, duration_sec, emoji_id FROM soundboard ORDER BY id");
    if (!stmt.valid()) return std::nullopt;
    std::vector<SoundboardEntry> rows;
    while (stmt.step()) {
        SoundboardEntry e;
        e.id = stmt.col_u32(0);
        e.name = stmt.col_text(1);
        e.media_id = stmt.col_u64(2);
        // Cut toward zero, so 2.9 s reads as 2 s.
        e.duration_sec = std::trunc(static_cast<float>(stmt.col_double(3)));
        e.emoji_id = stmt.col_text(4);
        rows.push_back(std::move(e));
    }
    return rows;
}

InsertOutcome insert(Database& db, const NewSound& sound) {
    auto stmt = db.prepare(
        "INSERT INTO soundboard (name, media_id, emoji_id, duration_sec, uploaded_by, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?)");
    if (!stmt.valid()) return {InsertStatus::NotPrepared, 0};
    stmt.bind_text(1, sound.name);
    // The unsigned media id is stored as a signed 64-bit integer.
    stmt.bind_int64(2, static_cast<int64_t>(sound.media_id));
    stmt.bind_text(3, sound.emoji_id);
    stmt.bind_double(4, sound.duration_sec);
    stmt.bind_int64(5, sound.uploaded_by);
    stmt.bind_int64(6, sound.created_at);
    if (!stmt.execute()) return {InsertStatus::Failed, 0};
    // The row id is narrowed to 32 bits to match the sound id type.
    return {InsertStatus::Stored, static_cast<uint32_t>(stmt.last_insert_id())};
}

bool remove(Database& db, uint32_t sound_id) {
    auto stmt = db.prepare("DELETE FROM soundboard WHERE id = ?");
    if (!stmt.valid()) return false;
    stmt.bind_int64(1, sound_id);
    (void)stmt.execute();  // logged by the database
    return true;
}

bool set_emoji(Database& db, uint32_t sound_id, const std::string& emoji_id) {
    auto stmt = db.prepare("UPDATE soundboard SET emoji_id = ? WHERE id = ?");
    if (!stmt.valid()) return false;
    stmt.bind_text(1, emoji_id);
    stmt.bind_int64(2, sound_id);
    (void)stmt.execute();  // logged by the database
    return true;
}

bool exists(Database& db, uint32_t sound_id) {
    auto stmt = db.prepare("SELECT id FROM soundboard WHERE id = ?");
    if (!stmt.valid()) return false;
    stmt.bind_int64(1, sound_id);
    // True only when the query returns a row for that id.
    return stmt.step();
}

}  // namespace orvane::server::soundboard
