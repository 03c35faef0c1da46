// The online list on request, and a member's own presence and status text.
#include "common/protocol/presence_records.h"
#include "common/utf8_cut.h"
#include "server/net/client_session.h"
#include "server/db/database.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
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
    std::string text(utf8_prefix(update.status_text, STATUS_TEXT_MAX_BYTES));
    // Past the bucket the choice is held in memory (online_list.h): a flood
    // neither writes a row per frame nor marks the paced list due, and the
    // latest choice is still shown, and stored once the bucket allows.
    if (!rate_limiter->allow(Rate::Status, std::to_string(session.user_id))) {
        social::hold_status_change(*this, session.user_id, update.presence, std::move(text));
        return;
    }
    social::store_status_change(*this, session.user_id, update.presence, text);
    broadcast_online_users(nullptr);
}

}  // namespace orvane::server
