// TEMPORARY: removed when the senders land from the dispatch branch.
#include "common/packet.h"
#include "common/protocol/moderation_records.h"
#include "server/auth/role_manager.h"
#include "server/core/connection_manager.h"
#include "server/core/orvane_server.h"

namespace orvane::server {
// Frames the payload under the numeric message type and queues it on this one session.
void OrvaneServer::send_to(ClientSession& session, MessageType type, const BinaryWriter& payload) {
    session.send_packet(build_packet(static_cast<uint16_t>(type), payload));
}
void OrvaneServer::send_to_user(uint32_t user_id, MessageType type, const BinaryWriter& payload) {
    // The id list is filtered again here: only sessions still logged in as this user get the
    // packet, each the same payload, so a user with no live session gets nothing.
    for (uint32_t id : connections->user_session_ids(user_id)) {
        ClientSession* s = connections->get_session(id);
        if (s && s->authenticated && s->user_id == user_id) send_to(*s, type, payload);
    }
}
void OrvaneServer::send_my_permissions(ClientSession& session) {
    MyPermissions p;
    p.permissions = roles->get_user_permissions(session.user_id);
    p.role_ids = roles->get_user_roles(session.user_id);
    // True only for the single account whose id equals owner_user_id.
    p.is_owner = session.user_id == owner_user_id;
    BinaryWriter w;
    serialize(w, p);
    send_to(session, MessageType::MyPermissions, w);
}
}  // namespace orvane::server
