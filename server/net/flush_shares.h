// How one flush round's bytes are shared among the connections with output
// (connection_manager.h, Fairness). A connection whose peer awaits the answer
// to its request is served first, up to that answer, from half the round: a
// ping or a small reply queued behind a member's copy of a fat broadcast
// would otherwise wait until every receiver had had its even share of the
// whole burst. The rest of the round is shared evenly, each connection at
// least FLUSH_SHARE_MIN. Plain values; any thread.
#pragma once

#include <algorithm>
#include <cstddef>

#include "server/net/tcp_connection.h"

namespace orvane::server {

// Bytes one flush round sends in all, and each connection with output at
// least: two TLS records.
inline constexpr size_t FLUSH_BYTES_PER_ROUND = 8 * 1024 * 1024;
inline constexpr size_t FLUSH_SHARE_MIN = 32 * 1024;

struct FlushShares {
    size_t awaited = 0;  // towards an awaited answer, per connection awaiting one
    size_t even = FLUSH_SHARE_MIN;

    // What the connection may send this round (bytes).
    size_t allowance(const TcpConnection& c) const { return std::max(even, std::min(c.awaited_bytes(), awaited)); }
};

// Counts a round's connections, then says their shares.
class FlushRound {
public:
    void add(const TcpConnection& c) {
        if (c.sendable_bytes() == 0) return;
        ++with_output_;
        if (const size_t a = c.awaited_bytes(); a > 0) {
            ++awaiting_;
            awaited_bytes_ += a;
        }
    }

    FlushShares shares() const {
        constexpr size_t half = FLUSH_BYTES_PER_ROUND / 2;
        FlushShares s;
        if (awaiting_ > 0) s.awaited = std::max(half / awaiting_, FLUSH_SHARE_MIN);
        const size_t left = FLUSH_BYTES_PER_ROUND - std::min(awaited_bytes_, half);
        s.even = std::max(left / std::max<size_t>(with_output_, 1), FLUSH_SHARE_MIN);
        return s;
    }

private:
    size_t with_output_ = 0;
    size_t awaiting_ = 0;
    size_t awaited_bytes_ = 0;
};

}  // namespace orvane::server
