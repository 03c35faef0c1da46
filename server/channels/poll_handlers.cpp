// Polls: create, vote and close. A poll hangs off an ordinary channel message
// ("[Poll] " + question); its options, votes and state live in tables of their
// own, and every accepted vote or close sends the channel the current results.
#include <cstdio>
#include <string>

#include "common/clock.h"
#include "common/protocol/schedule_poll_records.h"
#include "server/auth/permissions.h"
#include "server/auth/rights.h"
#include "server/channels/channel_manager.h"
#include "server/channels/message_store.h"
#include "server/channels/poll_results.h"
#include "server/channels/posting_rules.h"
#include "server/net/client_session.h"
#include "server/db/database.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"

namespace orvane::server {

namespace {

constexpr std::size_t QUESTION_MAX_BYTES = 256;
constexpr std::size_t OPTIONS_MIN = 2;
constexpr std::size_t OPTIONS_MAX = 10;
const std::string POLL_PREFIX = "[Poll] ";

void refuse(OrvaneServer& server, ClientSession& session, const char* why) {
    reply(server, session, MessageType::PollCreateResponse, PollCreateResponse{false, 0, 0, why});
}

struct Stored {
    uint64_t poll_id = 0;
    uint64_t message_id = 0;
};

// The message, the poll row and its options as one unit: a poll never shows
// in history without its options, nor a "[Poll]" message without its poll.
Stored store_poll(OrvaneServer& server, const ClientSession& session, const PollCreate& p, int64_t now) {
    Transaction tx(*server.db);
    if (!tx.active()) return {};
    const uint64_t message_id =
        server.messages->store_message(p.channel_id, session.user_id, POLL_PREFIX + p.question, now, 0, 0, 0, "");
    if (message_id == 0) return {};
    auto poll = server.db->prepare(
        "INSERT INTO polls (message_id, channel_id, creator_id, question, anonymous, multi_select, expires_at, "
        "is_closed, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?)");
    if (!poll.valid()) return {};
    poll.bind_int64(1, static_cast<int64_t>(message_id));
    poll.bind_int64(2, p.channel_id);
    poll.bind_int64(3, session.user_id);
    poll.bind_text(4, p.question);
    poll.bind_int(5, p.anonymous ? 1 : 0);
    poll.bind_int(6, p.multi_select ? 1 : 0);
    poll.bind_int64(7, p.duration_sec > 0 ? now + int64_t{p.duration_sec} * 1000 : 0);
    poll.bind_int64(8, now);
    if (!poll.execute()) return {};
    const auto poll_id = static_cast<uint64_t>(poll.last_insert_id());
    for (std::size_t i = 0; i < p.options.size(); ++i) {
        auto opt = server.db->prepare("INSERT INTO poll_options (poll_id, idx, text) VALUES (?, ?, ?)");
        opt.bind_int64(1, static_cast<int64_t>(poll_id));
        opt.bind_int64(2, static_cast<int64_t>(i));
        opt.bind_text(3, p.options[i]);
        if (!opt.execute()) return {};
    }
    if (!tx.commit()) return {};
    return {poll_id, message_id};
}

}  // namespace

void OrvaneServer::handle_poll_create(ClientSession& session, BinaryReader& reader) {
    PollCreate p;
    if (!deserialize(reader, p)) return;
    if (p.question.empty() || p.question.size() > QUESTION_MAX_BYTES)
        return refuse(*this, session, "Question must be 1-256 characters");
    if (p.options.size() < OPTIONS_MIN || p.options.size() > OPTIONS_MAX)
        return refuse(*this, session, "Polls require 2-10 options");
    if (!channels::may_post_in(*this, session, p.channel_id)) return;
    if (channels->get_channel_type(p.channel_id) == ChannelType::Announcements &&
        !auth::has_server_right(*this, session.user_id, MANAGE_CHANNELS))
        return;

    const int64_t now = now_ms();
    const Stored stored = store_poll(*this, session, p, now);
    if (stored.poll_id == 0) return;

    TextMessageBroadcast b;
    b.message_id = stored.message_id;
    b.channel_id = p.channel_id;
    b.sender_id = session.user_id;
    b.sender_name = session.username;
    b.content = POLL_PREFIX + p.question;
    b.timestamp = now;
    to_channel(*this, p.channel_id, MessageType::TextMessageBroadcast, b);
    PollVoteBroadcast results{stored.poll_id, stored.message_id, p.channel_id, {}, false};
    for (std::size_t i = 0; i < p.options.size(); ++i)
        results.options.push_back(PollOption{static_cast<uint8_t>(i), p.options[i], 0, {}});
    to_channel(*this, p.channel_id, MessageType::PollVoteBroadcast, results);
    reply(*this, session, MessageType::PollCreateResponse,
          PollCreateResponse{true, stored.poll_id, stored.message_id, ""});
    std::printf("[Poll] Created poll #%llu in channel %u by %s: %s\n",
                static_cast<unsigned long long>(stored.poll_id), p.channel_id, session.username.c_str(),
                p.question.c_str());
}

void OrvaneServer::handle_poll_vote(ClientSession& session, BinaryReader& reader) {
    PollVote v;
    if (!deserialize(reader, v)) return;
    uint32_t channel_id = 0;
    bool anonymous = false;
    bool multi = false;
    {
        auto st = db->prepare("SELECT channel_id, is_closed, anonymous, multi_select FROM polls WHERE id = ?");
        st.bind_int64(1, static_cast<int64_t>(v.poll_id));
        if (!st.step() || st.col_int(1) != 0) return;
        channel_id = st.col_u32(0);
        anonymous = st.col_int(2) != 0;
        multi = st.col_int(3) != 0;
    }
    if (!auth::sees_channel(*this, session.user_id, channel_id)) return;

    const auto poll = static_cast<int64_t>(v.poll_id);
    if (v.remove) {
        auto del = db->prepare("DELETE FROM poll_votes WHERE poll_id = ? AND option_idx = ? AND user_id = ?");
        del.bind_int64(1, poll);
        del.bind_int(2, v.option_index);
        del.bind_int64(3, session.user_id);
        (void)del.execute();
    } else {
        if (!multi) {
            auto clear = db->prepare("DELETE FROM poll_votes WHERE poll_id = ? AND user_id = ?");
            clear.bind_int64(1, poll);
            clear.bind_int64(2, session.user_id);
            (void)clear.execute();
        }
        auto ins = db->prepare(
            "INSERT OR IGNORE INTO poll_votes (poll_id, option_idx, user_id, voted_at) VALUES (?, ?, ?, ?)");
        ins.bind_int64(1, poll);
        ins.bind_int(2, v.option_index);
        ins.bind_int64(3, session.user_id);
        ins.bind_int64(4, now_ms());
        (void)ins.execute();
    }

    auto msg = db->prepare("SELECT message_id FROM polls WHERE id = ?");
    msg.bind_int64(1, poll);
    if (!msg.step()) return;
    const auto message_id = msg.col_u64(0);
    msg.reset();
    to_channel(*this, channel_id, MessageType::PollVoteBroadcast,
               PollVoteBroadcast{v.poll_id, message_id, channel_id,
                                 channels::get_poll_results(*this, v.poll_id, anonymous), false});
}

void OrvaneServer::handle_poll_close(ClientSession& session, BinaryReader& reader) {
    PollClose c;
    if (!deserialize(reader, c)) return;
    auto st = db->prepare("SELECT message_id, channel_id, creator_id, anonymous, is_closed FROM polls WHERE id = ?");
    st.bind_int64(1, static_cast<int64_t>(c.poll_id));
    if (!st.step() || st.col_int(4) != 0) return;
    const auto message_id = st.col_u64(0);
    const auto channel_id = st.col_u32(1);
    const auto creator = st.col_u32(2);
    const bool anonymous = st.col_int(3) != 0;
    st.reset();
    if (creator != session.user_id && !auth::has_server_right(*this, session.user_id, MODERATE_MESSAGES)) return;
    channels::close_poll(*this, c.poll_id, message_id, channel_id, anonymous);
    std::printf("[Poll] Closed poll #%llu by %s\n", static_cast<unsigned long long>(c.poll_id),
                session.username.c_str());
}

}  // namespace orvane::server
