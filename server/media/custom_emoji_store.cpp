#include "server/media/custom_emoji_store.h"

#include "server/db/database.h"

namespace orvane::server::media {

std::vector<CustomEmojiDescriptor> all_custom_emoji(Database& db) {
    std::vector<CustomEmojiDescriptor> out;
    auto stmt = db.prepare("SELECT name, image_data FROM custom_emojis ORDER BY name");
    if (!stmt.valid()) return out;
    while (stmt.step()) {
        CustomEmojiDescriptor e;
        e.name = stmt.col_text(0);
        e.emoji_id = "custom:" + e.name;
        e.image_data = stmt.col_blob(1);
        e.image_size = static_cast<uint32_t>(e.image_data.size());
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace orvane::server::media
