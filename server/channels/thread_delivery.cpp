/*
 * Sends one thread payload to the sessions of a thread's notifiable subscribers. The subscriber
 * ids become a set and the excluded user is removed. `send_to_sessions` then keeps a session only
 * when its user is in that set and still sees the thread's channel.
 */
#include "server/channels/thread_delivery.h"

#include <unordered_map>
#include <unordered_set>

#include "server/auth/rights.h"
#include "server/channels/thread_manager.h"
#include "server/net/client_session.h"

namespace orvane::server::channels {

void broadcast_to_thread_subscribers(OrvaneServer& server, uint64_t thread_id, MessageType type,
                                     const BinaryWriter& payload, uint32_t excluded_user) {
    const std::vector<uint32_t> subscribers = server.threads->get_notifiable_subscribers(thread_id);
    std::unordered_set<uint32_t> audience(subscribers.begin(), subscribers.end());
    if (excluded_user != 0) audience.erase(excluded_user);
    // Returning here skips the channel lookup and the framing.
    if (audience.empty()) return;
    const uint32_t channel_id = server.threads->get_thread_info(thread_id).channel_id;

    // Visibility is asked once per user, not once per session.
    std::unordered_map<uint32_t, bool> sees;
    send_to_sessions(server, type, payload, [&](const ClientSession& s) {
        if (!audience.contains(s.user_id)) return false;
        // A user with three sessions costs one `sees_channel` call; the later sessions read the
        // cached answer.
        auto [it, fresh] = sees.try_emplace(s.user_id, false);
        if (fresh) it->second = auth::sees_channel(server, s.user_id, channel_id);
        return it->second;
    });
}

}  // namespace orvane::server::channels
