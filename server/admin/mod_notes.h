// Moderators' private file on each member: notes, and warnings the member is
// also shown. Owns the table `mod_notes`; holds nothing but the database.
// Main thread only; no lock of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/protocol/member_admin_records.h"
#include "server/core/server_fwd.h"

namespace orvane::server {

class ModNotes {
public:
    static constexpr std::size_t MAX_TEXT_BYTES = 1000;  // bytes, after trimming
    static constexpr uint64_t FILE_NOTES = 200;    // newest notes in a member's file

    explicit ModNotes(Database& db) : db_(db) {}
    ModNotes(const ModNotes&) = delete;
    ModNotes& operator=(const ModNotes&) = delete;

    // The new note id; 0 when the text is empty or the insert fails. At most
    // MAX_TEXT_BYTES bytes of the text are stored. `created_at` in ms.
    uint64_t add(uint32_t user_id, ModNoteKind kind, uint32_t author_id, std::string_view author_name,
                 std::string_view text, int64_t created_at);
    // Newest first (created_at, then id, both descending). A stored kind
    // other than Warning reads as Note.
    std::vector<ModNote> list(uint32_t user_id, uint64_t limit);
    // True when a note with that id on that member was deleted.
    bool remove(uint32_t user_id, uint64_t note_id);
    // Warnings on file; 0 when the query fails.
    uint32_t warning_count(uint32_t user_id);
    // The author of that note on that member; 0 when there is none.
    uint32_t author_of(uint32_t user_id, uint64_t note_id);

private:
    Database& db_;
};

namespace admin {

// ModNotesResponse for the member to the session: the member's name and
// creation time, the newest notes and the role expiries. `error` empty means
// success; an unknown member answers "User not found" whatever `error` says.
void send_mod_notes(OrvaneServer& server, ClientSession& session, uint32_t user_id, const std::string& error);

}  // namespace admin
}  // namespace orvane::server
