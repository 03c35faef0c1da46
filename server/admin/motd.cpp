// The message of the day, shown at login.
#include "common/protocol/moderation_records.h"
#include "server/db/database.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"

namespace orvane::server {

void OrvaneServer::send_motd(ClientSession& session) {
    std::string motd;
    {
        auto stmt = db->prepare("SELECT value FROM server_settings WHERE key = 'motd'");
        if (stmt.valid() && stmt.step()) motd = stmt.col_text(0);
    }
    if (motd.empty()) return;
    reply(*this, session, MessageType::MotdGetResponse, MotdGetResponse{motd});
}

}  // namespace orvane::server
