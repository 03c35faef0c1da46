// Read positions sent at session start: every visible text channel with the
// member's marker and the live messages after it (the member's own included).
// Other channel kinds carry markers too but are not listed here.
#include "common/protocol/channel_records.h"
#include "common/protocol/message_type.h"
#include "server/auth/permissions.h"
#include "server/auth/rights.h"
#include "server/auth/role_manager.h"
#include "server/channels/channel_manager.h"
#include "server/channels/message_store.h"
#include "server/channels/read_marker_store.h"
#include "server/net/client_session.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"

namespace orvane::server {

void OrvaneServer::send_channel_read_markers_sync(ClientSession& session) {
    const uint32_t user = session.user_id;
    const bool admin = auth::is_administrator(*this, user);
    ChannelReadMarkersSync sync;
    for (const ChannelDescriptor& c : channels->get_all_channels()) {
        if (c.type != static_cast<uint8_t>(ChannelType::Text) || c.is_encrypted) continue;
        if (c.is_private && !admin && !channels->is_channel_member(c.id, user)) continue;
        const uint64_t marker = channels::read_marker(*db, user, c.id);
        sync.markers.push_back({c.id, marker, messages->count_messages_since(c.id, marker)});
    }
    reply(*this, session, MessageType::ChannelReadMarkersSync, sync);
}

}  // namespace orvane::server
