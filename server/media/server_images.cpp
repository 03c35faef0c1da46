// The server's icon and banner, sent at session start.
#include "common/protocol/message_type.h"
#include "common/protocol/server_settings_records.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/media/server_blob_store.h"

namespace orvane::server {

// Sends the stored icon under the same message type as an upload broadcast; with no stored icon,
// nothing is sent.
void OrvaneServer::send_server_icon(ClientSession& session) {
    std::vector<uint8_t> icon = media::server_blob(*db, "server_icon");
    if (icon.empty()) return;
    reply(*this, session, MessageType::ServerIconBroadcast, ServerIconBroadcast{std::move(icon)});
}

// The same as the icon, for the server_banner key.
void OrvaneServer::send_server_banner(ClientSession& session) {
    std::vector<uint8_t> banner = media::server_blob(*db, "server_banner");
    if (banner.empty()) return;
    reply(*this, session, MessageType::ServerBannerBroadcast, ServerBannerBroadcast{std::move(banner)});
}

}  // namespace orvane::server
