// The member's own block list, and the requests that change it. Changes go
// back to the requesting session only; other devices learn at their next login.
#include "common/clock.h"
#include "common/protocol/presence_records.h"
#include "server/net/client_session.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/social/block_store.h"

namespace orvane::server {

void OrvaneServer::send_user_block_list(ClientSession& session) {
    reply(*this, session, MessageType::UserBlockList, UserBlockList{social::blocked_by(*db, session.user_id)});
}

void OrvaneServer::handle_user_block_add(ClientSession& session, BinaryReader& reader) {
    UserBlockAdd request;
    if (!deserialize(reader, request)) return;
    if (request.user_id == 0 || request.user_id == session.user_id) return;
    social::add_block(*db, session.user_id, request.user_id, now_ms());
    send_user_block_list(session);
}

void OrvaneServer::handle_user_block_remove(ClientSession& session, BinaryReader& reader) {
    UserBlockRemove request;
    if (!deserialize(reader, request)) return;
    social::remove_block(*db, session.user_id, request.user_id);
    send_user_block_list(session);
}

}  // namespace orvane::server
