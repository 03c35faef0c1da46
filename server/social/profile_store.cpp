/*
 * Reads and writes a user's flair, avatar, banner and bio in the users table. Each function
 * prepares a statement, binds its parameters by 1-based position, and then either steps result
 * rows or passes the statement to run. Writers bind only when preparation succeeded, so an
 * unprepared statement reaches run untouched and comes back as NotPrepared. The two image kinds
 * share their code paths and differ only in the three statements that sql_of picks.
 */
#include "server/social/profile_store.h"

#include "common/binary_reader.h"
#include "common/binary_writer.h"
#include "server/auth/account_store_lists.h"
#include "server/channels/message_sql.h"
#include "server/db/database.h"

namespace orvane::server::social {
namespace {

// Validity is checked before execute so an unprepared statement reads as NotPrepared, not Failed.
// Ran only means execute returned true; an id that matches no row still gives Ran.
WriteOutcome run(Database::Statement& stmt) {
    if (!stmt.valid()) return WriteOutcome::NotPrepared;
    return stmt.execute() ? WriteOutcome::Ran : WriteOutcome::Failed;
}

// Parameter order is fixed: read and remove take only the user id, while store takes the image
// bytes first and the id second.
struct ImageSql {
    const char* read;
    const char* store;
    const char* remove;
};

const ImageSql& sql_of(ProfileImage kind) {
    static const ImageSql avatar{"SELECT avatar_data FROM users WHERE id = ?",
                                 "UPDATE users SET avatar_data = ? WHERE id = ?",
                                 "UPDATE users SET avatar_data = NULL WHERE id = ?"};
    // Any kind other than Avatar gets these statements. A banner store also adds one to
    // banner_rev, and removing a banner resets it to 0.
    static const ImageSql banner{"SELECT banner_data FROM users WHERE id = ?",
                                 "UPDATE users SET banner_data = ?, banner_rev = banner_rev + 1 WHERE id = ?",
                                 "UPDATE users SET banner_data = NULL, banner_rev = 0 WHERE id = ?"};
    return kind == ProfileImage::Avatar ? avatar : banner;
}

// An empty blob skips decoding and gives a default flair. A blob that fails to deserialize is
// replaced by a fresh UserFlair, so fields it filled before failing are thrown away.
UserFlair decode_stored_flair(const std::vector<uint8_t>& blob) {
    UserFlair flair;
    if (blob.empty()) return flair;
    BinaryReader reader(blob);
    if (!deserialize(reader, flair)) flair = UserFlair{};
    return flair;
}

}  // namespace

std::vector<UserFlair> load_user_flairs(Database& db, std::span<const uint32_t> ids) {
    std::vector<UserFlair> flairs;
    if (ids.empty()) return flairs;
    auto stmt = db.prepare(message_sql::in_list_sql("SELECT id, flair, banner_rev FROM users WHERE id IN (", ids.size(), ""),
                           false);
    if (!stmt.valid()) return flairs;
    // Placeholders are 1-based, so the id at index i binds to placeholder i + 1; for three ids,
    // indices 0..2 bind to 1..3.
    for (std::size_t i = 0; i < ids.size(); ++i) stmt.bind_int64(static_cast<int>(i + 1), ids[i]);
    while (stmt.step()) {
        UserFlair flair = decode_stored_flair(stmt.col_blob(1));
        // The row's id and banner_rev are written after decoding, so the values in the stored blob
        // never win over them.
        flair.user_id = stmt.col_u32(0);
        flair.params[kFlairBannerRevision] = stmt.col_u32(2);
        flairs.push_back(std::move(flair));
    }
    return flairs;
}

WriteOutcome store_user_flair(Database& db, const UserFlair& flair) {
    auto stmt = db.prepare("UPDATE users SET flair = ? WHERE id = ?");
    if (stmt.valid()) {
        BinaryWriter bytes;
        serialize(bytes, flair);
        stmt.bind_blob(1, bytes.data());
        stmt.bind_int64(2, flair.user_id);
    }
    return run(stmt);
}

std::unordered_map<uint32_t, ListedProfile> listed_profiles(Database& db, std::span<const uint64_t> ids) {
    std::unordered_map<uint32_t, ListedProfile> profiles;
    if (ids.empty()) return profiles;
    // Results are keyed by id, so repeated ids collapse into one entry. A NULL or zero-length
    // avatar gives LENGTH of 0 or NULL, which reads as has_avatar false. Presence and status stay
    // at 0 and "" until the loop below.
    auto stmt = message_sql::prepare_in_list(
        db,
        "SELECT id, LENGTH(avatar_data), COALESCE(bio, '') FROM users WHERE id IN (", ids, "");
    while (stmt.step()) profiles[stmt.col_u32(0)] = ListedProfile{stmt.col_int64(1) > 0, stmt.col_text(2), 0, ""};
    // Presence comes back for the requested ids, but only ids that already have a users row take
    // it; any others are ignored.
    for (auto& [id, shown] : accounts::presence_of(db, ids)) {
        if (auto it = profiles.find(id); it != profiles.end()) {
            it->second.presence = shown.presence;
            it->second.status_text = std::move(shown.status_text);
        }
    }
    return profiles;
}

std::vector<uint8_t> read_profile_image(Database& db, ProfileImage kind, uint32_t user_id) {
    auto stmt = db.prepare(sql_of(kind).read);
    if (!stmt.valid()) return {};
    stmt.bind_int64(1, user_id);
    if (!stmt.step()) return {};
    return stmt.col_blob(0);
}

WriteOutcome store_profile_image(Database& db, ProfileImage kind, uint32_t user_id, const std::vector<uint8_t>& image) {
    // An empty image selects the remove statement, which takes only the id.
    if (image.empty()) {
        auto stmt = db.prepare(sql_of(kind).remove);
        if (stmt.valid()) stmt.bind_int64(1, user_id);
        return run(stmt);
    }
    auto stmt = db.prepare(sql_of(kind).store);
    if (stmt.valid()) {
        stmt.bind_blob(1, image);
        stmt.bind_int64(2, user_id);
    }
    return run(stmt);
}

WriteOutcome store_bio(Database& db, uint32_t user_id, std::string_view bio) {
    auto stmt = db.prepare("UPDATE users SET bio = ? WHERE id = ?");
    if (stmt.valid()) {
        stmt.bind_text(1, bio);
        stmt.bind_int64(2, user_id);
    }
    return run(stmt);
}

}  // namespace orvane::server::social
