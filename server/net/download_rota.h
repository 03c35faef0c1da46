// The sessions with downloads queued, and whose turn comes next. The download
// pump (server/media/download_pump.h) serves them one chunk a turn in id
// order, each pass starting after the session it served last, so a pass's
// share of file reads goes round all of them however many there are.
// Owned by the ConnectionManager, which drops a removed session from it.
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

namespace orvane::server {

class DownloadRota {
public:
    void insert(uint32_t session_id) { sessions_.insert(session_id); }
    void erase(uint32_t session_id) { sessions_.erase(session_id); }
    size_t size() const { return sessions_.size(); }
    bool empty() const { return sessions_.empty(); }

    // Every session once, from the one after the last served, wrapping round.
    std::vector<uint32_t> in_turn() const {
        std::vector<uint32_t> order;
        order.reserve(sessions_.size());
        const auto next = sessions_.upper_bound(last_served_);
        order.insert(order.end(), next, sessions_.end());
        order.insert(order.end(), sessions_.begin(), next);
        return order;
    }
    void served(uint32_t session_id) { last_served_ = session_id; }

private:
    std::set<uint32_t> sessions_;
    uint32_t last_served_ = 0;
};

}  // namespace orvane::server
