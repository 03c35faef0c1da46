/*
 * Deletes encrypted channels that would have no online member once a session leaves, then resends
 * the channel list. For each encrypted id in the cache, it reads the stored member ids and scans
 * every session for a logged-in session of that member other than the leaving one. The first match
 * spares the channel.
 */
#include "server/channels/encrypted_channel_cleanup.h"

#include <cstdio>

#include "server/channels/channel_list.h"
#include "server/channels/channel_manager.h"
#include "server/net/client_session.h"
#include "server/net/connection_manager.h"
#include "server/core/orvane_server.h"

namespace orvane::server::channels {
namespace {

// Another logged-in, open session of `user_id` than `self`.
bool has_other_session(ConnectionManager& connections, uint32_t user_id, const ClientSession& self) {
    for (ClientSession* s : connections.get_all_sessions()) {
        // Comparing addresses excludes the leaving session itself, even when its user has other
        // sessions.
        if (s != &self && s->authenticated && s->user_id == user_id) return true;
    }
    return false;
}

}  // namespace

void drop_orphaned_encrypted_channels(OrvaneServer& server, ClientSession& leaving) {
    bool deleted_any = false;
    for (uint32_t channel_id : server.channels->get_encrypted_channel_ids()) {
        bool member_online = false;
        for (uint32_t member : server.channels->get_channel_member_ids(channel_id)) {
            if (has_other_session(*server.connections, member, leaving)) {
                member_online = true;
                break;
            }
        }
        if (member_online) continue;
        std::printf("[Server] Auto-deleting encrypted channel %u (no members online)\n", channel_id);
        // delete_channel refuses ids 0 to 2 and can fail, so only a delete that succeeded leads to
        // a relist.
        if (server.channels->delete_channel(channel_id)) deleted_any = true;
    }
    // The filter leaves the departing session out of the relist.
    if (deleted_any) relist_channels(server, [&leaving](const ClientSession& s) { return &s != &leaving; });
}

}  // namespace orvane::server::channels
