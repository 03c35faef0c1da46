// The channel list as one member may see it.
#include "common/protocol/channel_records.h"
#include "server/auth/role_manager.h"
#include "server/channels/channel_manager.h"
#include "server/core/client_session.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"

namespace orvane::server {

void OrvaneServer::handle_channel_list(ClientSession& session) {
    ChannelListResponse list;
    const bool admin = roles->has_permission(session.user_id, 0);
    for (ChannelDescriptor& c : channels->get_all_channels()) {
        if ((c.is_private || c.is_encrypted) && !admin && !roles->is_channel_member(c.id, session.user_id)) continue;
        // The member's wrapped key of an encrypted channel comes with the
        // channel handlers.
        list.channels.push_back(std::move(c));
    }
    reply(*this, session, MessageType::ChannelListResponse, list);
}

}  // namespace orvane::server
