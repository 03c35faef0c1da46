// The channel list as one member may see it, and its fan-out to others.
#include <atomic>

#include "common/page_budget.h"
#include "common/protocol/channel_records.h"
#include "server/auth/permissions.h"
#include "server/auth/rights.h"
#include "server/auth/role_manager.h"
#include "server/channels/channel_list.h"
#include "server/channels/channel_manager.h"
#include "server/net/client_session.h"
#include "server/net/connection_manager.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

// Private channels are listed to members and administrators; an encrypted
// channel whose privacy was lifted is listed to everyone, with an empty key
// for non-members, who still cannot join or read it.
void OrvaneServer::handle_channel_list(ClientSession& session) {
    ChannelListResponse list;
    const uint32_t user = session.user_id;
    const bool admin = auth::is_administrator(*this, user);
    for (ChannelDescriptor& c : channels->get_all_channels()) {
        if (c.is_private && !admin && !channels->is_channel_member(c.id, user)) continue;
        if (c.is_encrypted) {
            c.encrypted_key = channels->get_encrypted_key(c.id, user);
            c.created_by = channels->get_creator_id(c.id);
        }
        list.channels.push_back(std::move(c));
    }
    static std::atomic<int64_t> last_logged{0};
    if (!list_fits_count(list.channels.size(), "[CHAN]", "Channel list", last_logged)) return;
    reply(*this, session, MessageType::ChannelListResponse, list);
}

namespace channels {

void relist_channels(OrvaneServer& server, const SessionFilter& receives) {
    for (ClientSession* s : server.connections->get_all_sessions()) {
        if (s->authenticated && (!receives || receives(*s))) server.handle_channel_list(*s);
    }
}

ClientSession* first_session_of(OrvaneServer& server, uint32_t user_id) {
    for (ClientSession* s : server.connections->get_all_sessions()) {
        if (s->authenticated && s->user_id == user_id) return s;
    }
    return nullptr;
}

}  // namespace channels
}  // namespace orvane::server
