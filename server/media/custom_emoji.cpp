// The server's custom emoji, sent at session start.
#include "common/protocol/profile_records.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/media/custom_emoji_store.h"

namespace orvane::server {

void OrvaneServer::send_custom_emoji_list(ClientSession& session) {
    CustomEmojiListResponse list;
    list.emojis = media::all_custom_emoji(*db);
    reply(*this, session, MessageType::CustomEmojiListResponse, list);
}

}  // namespace orvane::server
