/*
 * Builds what a channel is sent about its polls from the poll store's rows: the states that follow
 * a page of messages, and the results of a close. A close marks the row first and then reads the
 * results it broadcasts. The expiry sweep closes each due row in turn and logs each close.
 */
#include "server/channels/poll_results.h"

#include <cstdio>

#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"

namespace orvane::server::channels {

std::vector<PollVoteBroadcast> page_poll_states(Database& db, uint32_t channel_id,
                                                std::span<const TextMessageBroadcast> page) {
    std::vector<PollVoteBroadcast> states;
    for (const TextMessageBroadcast& m : page) {
        // Each page message costs its own lookup: a page of 100 messages holding 3 polls runs 100
        // poll reads, plus the two results reads of each of those 3 polls.
        const std::optional<PollRow> poll = poll_of_message(db, m.message_id);
        if (!poll) continue;
        states.push_back(PollVoteBroadcast{poll->id, m.message_id, channel_id,
                                           poll_results(db, poll->id, poll->anonymous), poll->closed});
    }
    return states;
}

void close_poll(OrvaneServer& server, const PollRow& poll) {
    // The results go out either way: they are what the channel last saw.
    (void)mark_poll_closed(*server.db, poll.id);
    // The results are read after the mark, so they carry every vote stored up to the close.
    to_channel(server, poll.channel_id, MessageType::PollCloseBroadcast,
               PollCloseBroadcast{poll.id, poll.message_id, poll.channel_id,
                                  poll_results(*server.db, poll.id, poll.anonymous)});
}

void close_expired_polls(OrvaneServer& server, int64_t now) {
    for (const PollRow& poll : due_polls(*server.db, now)) {
        close_poll(server, poll);
        std::printf("[Poll] Auto-closed expired poll #%llu\n", static_cast<unsigned long long>(poll.id));
    }
}

}  // namespace orvane::server::channels
