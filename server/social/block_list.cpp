// The member's own block list, sent at session start.
#include "common/protocol/presence_records.h"
#include "server/core/client_session.h"
#include "server/core/database.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"

namespace orvane::server {

void OrvaneServer::send_user_block_list(ClientSession& session) {
    UserBlockList list;
    auto stmt = db->prepare("SELECT blocked_id FROM user_blocks WHERE blocker_id = ?");
    if (stmt.valid()) {
        stmt.bind_int64(1, session.user_id);
        while (stmt.step()) list.blocked_user_ids.push_back(static_cast<uint32_t>(stmt.col_int64(0)));
    }
    stmt.reset();
    reply(*this, session, MessageType::UserBlockList, list);
}

}  // namespace orvane::server
