// The message of the day, shown at login.
#include "common/protocol/moderation_records.h"
#include "server/admin/settings_store.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"

namespace orvane::server {

void OrvaneServer::send_motd(ClientSession& session) {
    const std::string motd = admin::setting(*db, "motd").value_or("");
    if (motd.empty()) return;
    reply(*this, session, MessageType::MotdGetResponse, MotdGetResponse{motd});
}

}  // namespace orvane::server
