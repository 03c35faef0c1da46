#include "server/media/custom_emoji_store.h"

#include <string>

#include "common/reaction_emojis.h"
#include "server/db/database.h"

namespace orvane::server::media {

std::optional<std::vector<CustomEmojiDescriptor>> all_custom_emoji(Database& db) {
    auto stmt = db.prepare("SELECT name, image_data FROM custom_emojis ORDER BY name");
    if (!stmt.valid()) return std::nullopt;
    std::vector<CustomEmojiDescriptor> out;
    while (stmt.step()) {
        CustomEmojiDescriptor e;
        e.name = stmt.col_text(0);
        e.emoji_id = std::string(CUSTOM_EMOJI_PREFIX) + e.name;
        e.image_data = stmt.col_blob(1);
        e.image_size = static_cast<uint32_t>(e.image_data.size());
        out.push_back(std::move(e));
    }
    return out;
}

std::optional<EmojiSetSize> custom_emoji_set_size(Database& db) {
    // A descriptor: id and name with their u16 lengths, the u32 size and the
    // image with its u32 length. LENGTH of a blob reads no image bytes.
    auto stmt = db.prepare(
        "SELECT COUNT(*), COALESCE(SUM(19 + 2 * LENGTH(CAST(name AS BLOB)) + LENGTH(image_data)), 0) "
        "FROM custom_emojis");
    if (!stmt.valid() || !stmt.step()) return std::nullopt;
    return EmojiSetSize{stmt.col_u64(0), stmt.col_u64(1)};
}

EmojiInsert insert_custom_emoji(Database& db, std::string_view name, const std::vector<uint8_t>& image,
                                uint32_t uploader_id, int64_t created_at_ms) {
    // A taken name and an empty image are refused before the write: any
    // member who may manage emojis can send them at will, and the constraint's
    // refusal would be logged as a database failure.
    auto taken = db.prepare("SELECT 1 FROM custom_emojis WHERE name = ?");
    if (!taken.valid()) return EmojiInsert::NotPrepared;
    taken.bind_text(1, name);
    if (image.empty() || taken.step()) return EmojiInsert::Refused;
    auto stmt = db.prepare("INSERT INTO custom_emojis (name, image_data, uploader_id, created_at) VALUES (?, ?, ?, ?)");
    if (!stmt.valid()) return EmojiInsert::NotPrepared;
    stmt.bind_text(1, name);
    stmt.bind_blob(2, image);
    stmt.bind_int64(3, uploader_id);
    stmt.bind_int64(4, created_at_ms);
    return stmt.execute() ? EmojiInsert::Stored : EmojiInsert::Refused;
}

bool delete_custom_emoji(Database& db, std::string_view name) {
    auto stmt = db.prepare("DELETE FROM custom_emojis WHERE name = ?");
    if (!stmt.valid()) return false;
    stmt.bind_text(1, name);
    return stmt.execute();
}

}  // namespace orvane::server::media
