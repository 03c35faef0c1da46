// The byte budget of fan-out: what one member's request makes the server send
// to others (its broadcast's frame, a post's thumbnails included, times the
// sessions it reaches) is charged, in bytes, to the member's "fanout_bytes"
// bucket before the request takes effect. The message bucket counts
// requests, not their size: at its rate one member's largest posts to a full
// channel fill every link and stall the loop for everyone. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/core/server_fwd.h"

namespace orvane::server::channels {

// Sessions a broadcast to the channel reaches (logged in and joined to it).
std::size_t channel_audience(OrvaneServer& server, uint32_t channel_id);

// Sessions any broadcast can reach: a bound for thread traffic, whose
// audience (subscribers who still see the channel) costs reads to count.
std::size_t session_audience(OrvaneServer& server);

// True, and the bytes charged, when the member's budget holds a broadcast of
// `broadcast_bytes` (its payload) framed once per receiving session; false
// (nothing charged) past it, and the caller refuses as its message bucket
// does. A request without attachments stands for its broadcast; a post adds
// its attachments as shown (broadcast_size.h).
bool fanout_allows(OrvaneServer& server, uint32_t user_id, std::size_t broadcast_bytes, std::size_t audience);

}  // namespace orvane::server::channels
