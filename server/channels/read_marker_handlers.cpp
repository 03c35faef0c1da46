// Marking a channel read: the marker only moves forward unless the client
// asks to mark as unread, never past the newest live message, and the
// member's other sessions hear of every change. Refusals are silent.
#include <algorithm>

#include "common/clock.h"
#include "common/protocol/channel_records.h"
#include "server/auth/permissions.h"
#include "server/auth/rights.h"
#include "server/auth/role_manager.h"
#include "server/channels/channel_manager.h"
#include "server/channels/message_store.h"
#include "server/channels/read_marker_store.h"
#include "server/net/client_session.h"
#include "server/db/database.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"

namespace orvane::server {

namespace {

// Private channels take members and administrators; encrypted ones have no
// markers at all (nothing of theirs is stored).
bool may_mark(OrvaneServer& server, uint32_t user_id, uint32_t channel_id) {
    if (server.channels->is_encrypted(channel_id)) return false;
    const std::optional<ChannelManager::StoredPrivacy> privacy = server.channels->stored_privacy(channel_id);
    if (!privacy || !privacy->exists) return false;
    if (!privacy->is_private) return true;
    return auth::is_administrator(server, user_id) ||
           server.channels->is_channel_member(channel_id, user_id);
}

}  // namespace

void OrvaneServer::handle_channel_mark_read(ClientSession& session, BinaryReader& reader) {
    ChannelMarkRead request;
    if (!deserialize(reader, request)) return;
    const uint32_t channel = request.channel_id;
    if (!may_mark(*this, session.user_id, channel)) return;

    const uint64_t target = std::min(request.last_read_message_id, messages->get_max_message_id(channel));
    const uint64_t current = channels::read_marker(*db, session.user_id, channel);
    const bool moves = request.allow_backwards ? target != current : target > current;
    if (!moves) return;
    if (!channels::store_read_marker(*db, session.user_id, channel, target, now_ms())) return;
    to_user_except(*this, session.user_id, &session, MessageType::ChannelReadMarkerUpdated,
                   ChannelReadMarkerUpdated{channel, target});
}

}  // namespace orvane::server
