/*
 * Notifies friends of a presence change by walking the user's own friend list, one send per
 * friend.
 */
#include "server/social/friend_presence.h"

#include "common/protocol/presence_records.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/social/friend_manager.h"

namespace orvane::server::social {

void tell_friends(OrvaneServer& server, uint32_t user_id, bool online) {
    for (const FriendInfo& f : server.friends->get_friend_list(user_id)) {
        // The list also carries pending requests in both directions; only accepted entries are
        // told.
        if (!is_friend(f)) continue;
        to_user(server, f.user_id, MessageType::FriendStatusUpdate, FriendStatusUpdate{user_id, online});
    }
}

}  // namespace orvane::server::social
