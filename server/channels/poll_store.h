// The poll store: the one owner of `polls`, `poll_options` and `poll_votes`.
// A poll hangs off a channel message; its options are numbered from 0 in the
// order given, and a vote is one (poll, option, member) row.
//
// Readers treat a statement that cannot be prepared as no row; writers report
// nothing but whether the row was stored (the database layer logs why not).
// Main thread only; holds nothing but the database it is given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/protocol/schedule_poll_records.h"
#include "server/core/server_fwd.h"

namespace orvane::server::channels {

struct PollRow {
    uint64_t id = 0;
    uint64_t message_id = 0;
    uint32_t channel_id = 0;
    uint32_t creator_id = 0;
    bool anonymous = false;
    bool multi_select = false;
    bool closed = false;
};

// The poll row of the request on the message, and its options; times in ms
// since the epoch, an `expires_at` of 0 for never. The new poll's id, or 0
// when a row was not stored (the caller's transaction then keeps the parts
// from showing alone).
uint64_t insert_poll(Database& db, uint64_t message_id, uint32_t creator_id, const PollCreate& poll,
                     int64_t expires_at, int64_t now);

std::optional<PollRow> find_poll(Database& db, uint64_t poll_id);
// The poll that hangs off the message, if any.
std::optional<PollRow> poll_of_message(Database& db, uint64_t message_id);
// Open polls whose expiry is at or before `now` (ms), in the order the
// database returns them.
std::vector<PollRow> due_polls(Database& db, int64_t now);

// A poll is never reopened.
bool mark_poll_closed(Database& db, uint64_t poll_id);

// A repeated vote is kept once.
bool add_vote(Database& db, uint64_t poll_id, uint8_t option, uint32_t user_id, int64_t now);
bool remove_vote(Database& db, uint64_t poll_id, uint8_t option, uint32_t user_id);
// Every vote of the member in the poll.
bool clear_votes(Database& db, uint64_t poll_id, uint32_t user_id);

// One entry per option in index order. A vote for an index no option has is
// counted nowhere; an anonymous poll names no voters. A count stops at the
// largest the wire holds, and so does its voter list, so the two agree.
std::vector<PollOption> poll_results(Database& db, uint64_t poll_id, bool anonymous);

}  // namespace orvane::server::channels
