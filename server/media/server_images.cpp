// The server's icon and banner, sent at session start.
#include "common/protocol/message_type.h"
#include "common/protocol/server_settings_records.h"
#include "server/db/database.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"

namespace orvane::server {

namespace {

std::vector<uint8_t> server_blob(Database& db, const char* key) {
    auto stmt = db.prepare("SELECT data FROM server_blobs WHERE key = ?");
    if (!stmt.valid()) return {};
    stmt.bind_text(1, key);
    return stmt.step() ? stmt.col_blob(0) : std::vector<uint8_t>{};
}

}  // namespace

void OrvaneServer::send_server_icon(ClientSession& session) {
    std::vector<uint8_t> icon = server_blob(*db, "server_icon");
    if (icon.empty()) return;
    reply(*this, session, MessageType::ServerIconBroadcast, ServerIconBroadcast{std::move(icon)});
}

void OrvaneServer::send_server_banner(ClientSession& session) {
    std::vector<uint8_t> banner = server_blob(*db, "server_banner");
    if (banner.empty()) return;
    reply(*this, session, MessageType::ServerBannerBroadcast, ServerBannerBroadcast{std::move(banner)});
}

}  // namespace orvane::server
