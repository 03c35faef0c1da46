// ChannelManager: the sessions' joined channels and the count of joined
// sessions per channel that goes with them.
#include "server/channels/channel_manager.h"

#include <set>

#include "server/net/client_session.h"

namespace orvane::server {

bool ChannelManager::session_join(ClientSession& session, uint32_t channel_id) {
    owner_.check();
    // insert reports false for a channel already joined, so the count rises once per session per
    // channel.
    if (!session.joined_channels.ids_.insert(channel_id).second) return false;
    ++joined_sessions_[channel_id];
    return true;
}

bool ChannelManager::session_leave(ClientSession& session, uint32_t channel_id) {
    owner_.check();
    if (session.joined_channels.ids_.erase(channel_id) == 0) return false;
    auto it = joined_sessions_.find(channel_id);
    // The entry is removed when it reaches zero, keeping the rule that a channel with no joined
    // session has no entry.
    if (it != joined_sessions_.end() && --it->second == 0) joined_sessions_.erase(it);
    return true;
}

std::vector<uint32_t> ChannelManager::session_leave_all(ClientSession& session) {
    owner_.check();
    std::set<uint32_t> left;
    // The swap empties the session's set in one step and leaves the old ids in left, already in
    // ascending order because std::set is ordered.
    left.swap(session.joined_channels.ids_);
    for (uint32_t channel_id : left) {
        auto it = joined_sessions_.find(channel_id);
        if (it != joined_sessions_.end() && --it->second == 0) joined_sessions_.erase(it);
    }
    return {left.begin(), left.end()};
}

std::size_t ChannelManager::joined_sessions(uint32_t channel_id) const {
    owner_.check();
    auto it = joined_sessions_.find(channel_id);
    return it == joined_sessions_.end() ? 0 : it->second;
}

}  // namespace orvane::server
