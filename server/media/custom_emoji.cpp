// The server's custom emoji, sent at session start.
#include "common/protocol/profile_records.h"
#include "server/db/database.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"

namespace orvane::server {

void OrvaneServer::send_custom_emoji_list(ClientSession& session) {
    CustomEmojiListResponse list;
    auto stmt = db->prepare("SELECT name, image_data FROM custom_emojis ORDER BY name");
    if (stmt.valid()) {
        while (stmt.step()) {
            CustomEmojiDescriptor e;
            e.name = stmt.col_text(0);
            e.emoji_id = "custom:" + e.name;
            e.image_data = stmt.col_blob(1);
            e.image_size = static_cast<uint32_t>(e.image_data.size());
            list.emojis.push_back(std::move(e));
        }
    }
    stmt.reset();
    reply(*this, session, MessageType::CustomEmojiListResponse, list);
}

}  // namespace orvane::server
