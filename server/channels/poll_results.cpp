#include "server/channels/poll_results.h"

#include <cstdio>
#include <limits>

#include "server/db/database.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"

namespace orvane::server::channels {

namespace {

constexpr uint16_t COUNT_MAX = std::numeric_limits<uint16_t>::max();

}  // namespace

std::vector<PollOption> get_poll_results(OrvaneServer& server, uint64_t poll_id, bool anonymous) {
    std::vector<PollOption> options;
    auto opts = server.db->prepare("SELECT idx, text FROM poll_options WHERE poll_id = ? ORDER BY idx");
    if (!opts.valid()) return options;
    opts.bind_int64(1, static_cast<int64_t>(poll_id));
    while (opts.step())
        options.push_back(PollOption{static_cast<uint8_t>(opts.col_int(0)), opts.col_text(1), 0, {}});

    auto votes = server.db->prepare("SELECT option_idx, user_id FROM poll_votes WHERE poll_id = ?");
    if (!votes.valid()) return options;
    votes.bind_int64(1, static_cast<int64_t>(poll_id));
    while (votes.step()) {
        const auto idx = static_cast<uint8_t>(votes.col_int(0));
        for (PollOption& o : options) {
            if (o.index != idx) continue;
            if (o.vote_count < COUNT_MAX) {
                ++o.vote_count;
                if (!anonymous) o.voter_ids.push_back(votes.col_u32(1));
            }
            break;
        }
    }
    return options;
}

void send_page_poll_states(OrvaneServer& server, ClientSession& session, uint32_t channel_id,
                           std::span<const TextMessageBroadcast> page) {
    for (const TextMessageBroadcast& m : page) {
        auto st = server.db->prepare("SELECT id, is_closed, anonymous FROM polls WHERE message_id = ?");
        if (!st.valid()) continue;
        st.bind_int64(1, static_cast<int64_t>(m.message_id));
        if (!st.step()) continue;
        const auto poll_id = st.col_u64(0);
        const bool closed = st.col_int(1) != 0;
        const bool anonymous = st.col_int(2) != 0;
        st.reset();
        reply(server, session, MessageType::PollVoteBroadcast,
              PollVoteBroadcast{poll_id, m.message_id, channel_id, get_poll_results(server, poll_id, anonymous),
                                closed});
    }
}

void close_poll(OrvaneServer& server, uint64_t poll_id, uint64_t message_id, uint32_t channel_id, bool anonymous) {
    auto st = server.db->prepare("UPDATE polls SET is_closed = 1 WHERE id = ?");
    st.bind_int64(1, static_cast<int64_t>(poll_id));
    (void)st.execute();  // the results go out either way: they are what the channel last saw
    to_channel(server, channel_id, MessageType::PollCloseBroadcast,
               PollCloseBroadcast{poll_id, message_id, channel_id, get_poll_results(server, poll_id, anonymous)});
}

void close_expired_polls(OrvaneServer& server, int64_t now) {
    struct Due {
        uint64_t poll_id;
        uint64_t message_id;
        uint32_t channel_id;
        bool anonymous;
    };
    std::vector<Due> due;
    {
        auto st = server.db->prepare(
            "SELECT id, message_id, channel_id, anonymous FROM polls "
            "WHERE expires_at > 0 AND expires_at <= ? AND is_closed = 0");
        if (!st.valid()) return;
        st.bind_int64(1, now);
        while (st.step())
            due.push_back({st.col_u64(0), st.col_u64(1),
                           st.col_u32(2), st.col_int(3) != 0});
    }
    for (const Due& d : due) {
        close_poll(server, d.poll_id, d.message_id, d.channel_id, d.anonymous);
        std::printf("[Poll] Auto-closed expired poll #%llu\n", static_cast<unsigned long long>(d.poll_id));
    }
}

}  // namespace orvane::server::channels
