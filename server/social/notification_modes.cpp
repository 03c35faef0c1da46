// The member's per-channel notification modes, sent at session start.
#include "common/protocol/auth_records.h"
#include "server/core/client_session.h"
#include "server/core/database.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"

namespace orvane::server {

void OrvaneServer::send_user_mutes_sync(ClientSession& session) {
    UserMutesSync sync;
    auto stmt = db->prepare("SELECT channel_id, mode FROM user_channel_mutes WHERE user_id = ?");
    if (stmt.valid()) {
        stmt.bind_int64(1, session.user_id);
        while (stmt.step()) sync.mutes.push_back({static_cast<uint32_t>(stmt.col_int64(0)), stmt.col_text(1)});
    }
    stmt.reset();
    reply(*this, session, MessageType::UserMutesSync, sync);
}

}  // namespace orvane::server
