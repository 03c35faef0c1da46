// Polls: create, vote and close. A poll hangs off an ordinary channel message
// ("[Poll] " + question); its options, votes and state live in tables of their
// own, and every accepted vote or close sends the channel the current results.
// Creating one is posting: after the poll's own checks and the member's
// rights, the message bucket and the fan-out budget answer with the message
// bucket's text, slow mode sends its notice.
#include <cstdio>
#include <string>

#include "common/clock.h"
#include "common/protocol/schedule_poll_records.h"
#include "server/auth/permissions.h"
#include "server/auth/rights.h"
#include "server/channels/channel_manager.h"
#include "server/channels/fanout_budget.h"
#include "server/channels/message_store.h"
#include "server/channels/poll_results.h"
#include "server/channels/poll_store.h"
#include "server/channels/posting_rules.h"
#include "server/db/pass_transaction.h"
#include "server/net/client_session.h"
#include "server/db/database.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"

namespace orvane::server {

namespace {

constexpr std::size_t QUESTION_MAX_BYTES = 256;
constexpr std::size_t OPTIONS_MIN = 2;
constexpr std::size_t OPTIONS_MAX = 10;
// Every option goes out with every vote's results, to the whole channel.
constexpr std::size_t OPTION_MAX_BYTES = 100;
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
    const int64_t expires_at = p.duration_sec > 0 ? now + int64_t{p.duration_sec} * 1000 : 0;
    const uint64_t poll_id = channels::insert_poll(*server.db, message_id, session.user_id, p, expires_at, now);
    if (poll_id == 0) return {};
    if (!tx.commit()) return {};
    return {poll_id, message_id};
}

}  // namespace

void OrvaneServer::handle_poll_create(ClientSession& session, BinaryReader& reader) {
    PollCreate p;
    const std::size_t payload_bytes = reader.size();
    if (!deserialize(reader, p)) return;
    if (p.question.empty() || p.question.size() > QUESTION_MAX_BYTES)
        return refuse(*this, session, "Question must be 1-256 characters");
    if (p.options.size() < OPTIONS_MIN || p.options.size() > OPTIONS_MAX)
        return refuse(*this, session, "Polls require 2-10 options");
    for (const std::string& option : p.options) {
        if (option.size() > OPTION_MAX_BYTES)
            return refuse(*this, session, "Poll options must be at most 100 characters");
    }
    if (!channels::may_post_in(*this, session, p.channel_id)) return;
    if (channels->get_channel_type(p.channel_id) == ChannelType::Announcements &&
        !auth::has_server_right(*this, session.user_id, MANAGE_CHANNELS))
        return;
    // A poll is a post: the message bucket, the fan-out budget and slow mode
    // apply as to any.
    const std::size_t audience = channels::channel_audience(*this, p.channel_id);
    if (!rate_limiter->allow(Rate::Message, std::to_string(session.user_id)) ||
        !channels::fanout_allows(*this, session.user_id, payload_bytes, audience))
        return refuse(*this, session, channels::SENDING_TOO_QUICKLY);

    const int64_t now = now_ms();
    if (!channels::slow_mode_allows(*this, session, p.channel_id, now)) return;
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
    after_commit(*db, [poll = static_cast<unsigned long long>(stored.poll_id), channel = p.channel_id,
                       by = session.username, question = p.question] {
        std::printf("[Poll] Created poll #%llu in channel %u by %s: %s\n", poll, channel, by.c_str(), question.c_str());
    });
}

void OrvaneServer::handle_poll_vote(ClientSession& session, BinaryReader& reader) {
    PollVote v;
    if (!deserialize(reader, v)) return;
    const std::optional<channels::PollRow> poll = channels::find_poll(*db, v.poll_id);
    if (!poll || poll->closed) return;
    if (!auth::sees_channel(*this, session.user_id, poll->channel_id)) return;

    if (v.remove) {
        (void)channels::remove_vote(*db, v.poll_id, v.option_index, session.user_id);
    } else {
        if (!poll->multi_select) (void)channels::clear_votes(*db, v.poll_id, session.user_id);
        (void)channels::add_vote(*db, v.poll_id, v.option_index, session.user_id, now_ms());
    }
    to_channel(*this, poll->channel_id, MessageType::PollVoteBroadcast,
               PollVoteBroadcast{v.poll_id, poll->message_id, poll->channel_id,
                                 channels::poll_results(*db, v.poll_id, poll->anonymous), false});
}

void OrvaneServer::handle_poll_close(ClientSession& session, BinaryReader& reader) {
    PollClose c;
    if (!deserialize(reader, c)) return;
    const std::optional<channels::PollRow> poll = channels::find_poll(*db, c.poll_id);
    if (!poll || poll->closed) return;
    if (poll->creator_id != session.user_id && !auth::has_server_right(*this, session.user_id, MODERATE_MESSAGES))
        return;
    channels::close_poll(*this, *poll);
    after_commit(*db, [poll = static_cast<unsigned long long>(c.poll_id), by = session.username] {
        std::printf("[Poll] Closed poll #%llu by %s\n", poll, by.c_str());
    });
}

}  // namespace orvane::server
