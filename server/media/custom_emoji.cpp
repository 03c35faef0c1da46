// The server's custom emoji list: to one session at login, to every logged-in
// session after a change.
#include "server/media/custom_emoji.h"

#include "common/protocol/profile_records.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/media/custom_emoji_store.h"

namespace orvane::server {

void OrvaneServer::send_custom_emoji_list(ClientSession& session) {
    auto emojis = media::all_custom_emoji(*db);
    if (!emojis) return;
    reply(*this, session, MessageType::CustomEmojiListResponse, CustomEmojiListResponse{std::move(*emojis)});
}

namespace media {

void broadcast_custom_emoji_list(OrvaneServer& server) {
    auto emojis = all_custom_emoji(*server.db);
    if (!emojis) return;
    to_sessions(server, MessageType::CustomEmojiListResponse, CustomEmojiListResponse{std::move(*emojis)});
}

}  // namespace media
}  // namespace orvane::server
