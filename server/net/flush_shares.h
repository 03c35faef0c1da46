// How one flush round's bytes are shared among the connections with output
// (connection_manager.h, Fairness). A round whose output is within its budget
// leaves whole: nothing is shared or capped. Over it, a connection whose peer
// awaits the answer to its request is served first, up to that answer, from
// half the round: a ping or a small reply queued behind a member's copy of a
// fat broadcast would otherwise wait until every receiver had had its even
// share of the whole burst. The rest of the round is shared evenly, each
// connection at least FLUSH_SHARE_MIN. Plain values; any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "server/net/tcp_connection.h"

namespace orvane::server {

// Bytes one flush round sends in all, and each connection with output at
// least when the round is over that: four TLS records, more than an ordinary
// fan-out round gives a member (450 members, 256 posts in flight: about
// 44 KiB each), so only a burst well over the ordinary is held back.
inline constexpr size_t FLUSH_BYTES_PER_ROUND = 8 * 1024 * 1024;
inline constexpr size_t FLUSH_SHARE_MIN = 64 * 1024;

struct FlushShares {
    size_t awaited = 0;        // towards an awaited answer, per connection awaiting one
    size_t even = SIZE_MAX;    // SIZE_MAX: the round is within its budget

    // The round's output is over its budget, so connections get shares.
    bool capped() const { return even != SIZE_MAX; }
    // What the connection may send this round (bytes).
    size_t allowance(const TcpConnection& c) const {
        if (!capped()) return SIZE_MAX;
        return std::max(even, std::min(c.awaited_bytes(), awaited));
    }
};

// Counts a round's connections, then says their shares.
class FlushRound {
public:
    void add(const TcpConnection& c) {
        const size_t n = c.sendable_bytes();
        if (n == 0) return;
        ++with_output_;
        sendable_ += n;
        if (const size_t a = c.awaited_bytes(); a > 0) {
            ++awaiting_;
            awaited_bytes_ += a;
        }
    }

    FlushShares shares() const {
        FlushShares s;
        if (sendable_ <= FLUSH_BYTES_PER_ROUND) return s;
        constexpr size_t half = FLUSH_BYTES_PER_ROUND / 2;
        if (awaiting_ > 0) s.awaited = std::max(half / awaiting_, FLUSH_SHARE_MIN);
        const size_t left = FLUSH_BYTES_PER_ROUND - std::min(awaited_bytes_, half);
        s.even = std::max(left / std::max<size_t>(with_output_, 1), FLUSH_SHARE_MIN);
        return s;
    }

private:
    size_t with_output_ = 0;
    size_t sendable_ = 0;
    size_t awaiting_ = 0;
    size_t awaited_bytes_ = 0;
};

}  // namespace orvane::server
