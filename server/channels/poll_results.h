// Poll results as every results message carries them, and the poll states
// that follow a page of channel messages. Main thread only.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/protocol/schedule_poll_records.h"
#include "common/protocol/shared_records.h"
#include "server/core/server_fwd.h"

namespace orvane::server::channels {

// One entry per option in index order. A vote for an index no option has is
// counted nowhere; an anonymous poll names no voters. A count stops at the
// largest the wire holds, and so does its voter list, so the two agree.
std::vector<PollOption> get_poll_results(OrvaneServer& server, uint64_t poll_id, bool anonymous);

// Sends the session one PollVoteBroadcast per page message that carries a
// poll, in page order. A failed lookup leaves that poll out.
void send_page_poll_states(OrvaneServer& server, ClientSession& session, uint32_t channel_id,
                           std::span<const TextMessageBroadcast> page);

// Marks the poll closed (never reopened) and sends its channel the results.
void close_poll(OrvaneServer& server, uint64_t poll_id, uint64_t message_id, uint32_t channel_id, bool anonymous);

// Closes every open poll whose expiry is at or before `now`. The due rows are
// all read before the first is closed.
void close_expired_polls(OrvaneServer& server, int64_t now);

}  // namespace orvane::server::channels
