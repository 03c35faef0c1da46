// The online list on request, and a member's own presence and status text.
#include "common/protocol/presence_records.h"
#include "common/utf8_cut.h"
#include "server/net/client_session.h"
#include "server/db/database.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/social/online_list.h"

namespace orvane::server {

namespace {
constexpr size_t STATUS_TEXT_MAX_BYTES = 128;
}

void OrvaneServer::handle_user_list_request(ClientSession& session) {
    // Every logged-in session, the requester's own included.
    UserListResponse list = social::read_online_list(*this, social::online_sessions(*this));
    if (!social::may_view_profiles(*this, session.user_id)) social::hide_profiles(list);
    reply(*this, session, MessageType::UserListResponse, list);
}

void OrvaneServer::handle_user_status_update(ClientSession& session, BinaryReader& reader) {
    UserStatusUpdate update;
    if (!deserialize(reader, update)) return;
    const std::string text(utf8_prefix(update.status_text, STATUS_TEXT_MAX_BYTES));
    auto stmt = db->prepare("UPDATE users SET presence = ?, status_text = ? WHERE id = ?");
    if (stmt.valid()) {
        stmt.bind_int64(1, update.presence);
        stmt.bind_text(2, text);
        stmt.bind_int64(3, session.user_id);
        (void)stmt.execute();  // the list goes out either way; execute logs a failure
    }
    broadcast_online_users(nullptr);
}

}  // namespace orvane::server
