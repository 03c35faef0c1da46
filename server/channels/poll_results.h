// What a channel is sent about its polls: the states that follow a page of
// channel messages, and the results of a close. The rows are the poll
// store's (poll_store.h). Main thread only, but for page_poll_states.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/protocol/schedule_poll_records.h"
#include "common/protocol/shared_records.h"
#include "server/channels/poll_store.h"
#include "server/core/server_fwd.h"

namespace orvane::server::channels {

// One PollVoteBroadcast per page message that carries a poll, in page order.
// A failed lookup leaves that poll out. Reads only `db`: the reader threads
// call it on their own connection.
std::vector<PollVoteBroadcast> page_poll_states(Database& db, uint32_t channel_id,
                                                std::span<const TextMessageBroadcast> page);

// Marks the poll closed (never reopened) and sends its channel the results.
void close_poll(OrvaneServer& server, const PollRow& poll);

// Closes every open poll whose expiry is at or before `now`. The due rows are
// all read before the first is closed.
void close_expired_polls(OrvaneServer& server, int64_t now);

}  // namespace orvane::server::channels
