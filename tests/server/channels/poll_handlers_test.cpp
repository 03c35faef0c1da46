// Polls in process: creation's checks, voting, closing and expiry, as the
// channel's members receive them and as the tables hold them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/clock.h"
#include "common/protocol/schedule_poll_records.h"
#include "common/protocol/shared_records.h"
#include "server/auth/mute_type.h"
#include "server/auth/permissions.h"
#include "server/auth/role_manager.h"
#include "server/channels/channel_manager.h"
#include "server/channels/message_store.h"
#include "server/core/rate_classes.h"
#include "server/core/rate_limiter.h"
#include "tests/support/two_members.h"

namespace orvane::server::test {
namespace {

class PollHandlers : public TwoMembers {
public:  // reached from table rows
    // Each test reads this right after one handler call and checks it against what that call alone
    // should have sent to this member.
    std::vector<Frame> frames(Peer& p) { return frames_before_pong(*p.client); }
    // Builds n one-letter option texts from 'a' upward: options(3) is {"a", "b", "c"} and
    // options(11) runs from "a" to "k".
    static std::vector<std::string> options(std::size_t n) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < n; ++i) out.push_back(std::string(1, static_cast<char>('a' + i)));
        return out;
    }
    // The parameters come as (multi, anonymous), but PollCreate takes anonymous before multi, so
    // poll(true) is a multi-select poll that shows voters and poll(true, true) is both
    // multi-select and anonymous.
    PollCreate poll(bool multi = false, bool anonymous = false, uint32_t duration = 0) {
        return PollCreate{GENERAL, "lunch?", options(3), anonymous, multi, duration};
    }
    // ann creates; the poll id (0 when refused).
    uint64_t create(const PollCreate& p, Peer* who = nullptr) {
        Peer& peer = who ? *who : ann;
        // The response is read from the creator's own frames, and drain_all then empties every
        // client, so the next call starts with no leftover frames; 0 comes back only when no
        // response was decoded.
        call(&OrvaneServer::handle_poll_create, *peer.session, p);
        auto got = decode_all<PollCreateResponse>(frames(peer), MessageType::PollCreateResponse);
        drain_all();
        return got.empty() ? 0 : got[0].poll_id;
    }
    // `who` votes; the results the channel then receives.
    std::vector<PollOption> vote(Peer& who, uint64_t poll, uint8_t option, bool remove = false) {
        // The results are read from bob's frames whoever votes, because bob is a channel member
        // and gets every vote broadcast, including the one for his own vote.
        call(&OrvaneServer::handle_poll_vote, *who.session, PollVote{poll, option, remove});
        auto got = decode_all<PollVoteBroadcast>(frames(bob), MessageType::PollVoteBroadcast);
        drain_all();
        // Exactly one broadcast is expected per vote, so a vote the server ignores fails here and
        // returns an empty list.
        EXPECT_EQ(got.size(), 1u);
        return got.empty() ? std::vector<PollOption>{} : got[0].options;
    }
    // Vote counts in option order, e.g. {0, 1, 0} after one vote on the second of three options.
    static std::vector<int> counts(const std::vector<PollOption>& o) {
        std::vector<int> out;
        for (const PollOption& x : o) out.push_back(x.vote_count);
        return out;
    }
    // Runs a one-value query directly against the server's database, so tests can check stored
    // rows and not only what was broadcast.
    int64_t q(const std::string& sql) { return scalar(*server.db, sql); }

};

TEST_F(PollHandlers, CreationChecksInOrder) {
    const std::string bad_question = "Question must be 1-256 characters";
    const std::string bad_options = "Polls require 2-10 options";
    const std::string long_option = "Poll options must be at most 100 characters";
    struct Case {
        const char* what;
        PollCreate request;
        // A case that should be refused names the exact message the response must carry.
        std::string answer;  // empty: created
    };
    // The cases sit on both sides of each limit: a 256- against a 257-byte question, 1, 10 and 11
    // options, and a 100- against a 101-byte option; an empty option text is accepted.
    const std::vector<Case> cases = {
        {"256-byte question", {GENERAL, std::string(256, 'q'), options(2), false, false, 0}, ""},
        {"257-byte question", {GENERAL, std::string(257, 'q'), options(2), false, false, 0}, bad_question},
        {"empty question", {GENERAL, "", options(2), false, false, 0}, bad_question},
        {"1 option", {GENERAL, "q", options(1), false, false, 0}, bad_options},
        {"10 options", {GENERAL, "q", options(10), false, false, 0}, ""},
        {"11 options", {GENERAL, "q", options(11), false, false, 0}, bad_options},
        {"100-byte option", {GENERAL, "q", {"a", std::string(100, 'o')}, false, false, 0}, ""},
        {"101-byte option", {GENERAL, "q", {std::string(101, 'o'), "b"}, false, false, 0}, long_option},
        {"empty option", {GENERAL, "q", {"", "b"}, false, false, 0}, ""},
    };
    // Every case, refused or not, must produce exactly one response on ann's client.
    for (const Case& c : cases) {
        call(&OrvaneServer::handle_poll_create, *ann.session, c.request);
        const auto got = decode_all<PollCreateResponse>(frames(ann), MessageType::PollCreateResponse);
        ASSERT_EQ(got.size(), 1u) << c.what;
        EXPECT_EQ(got[0].success, c.answer.empty()) << c.what;
        EXPECT_EQ(got[0].message, c.answer) << c.what;
    }
    // Four cases succeed (256-byte question, 10 options, 100-byte option, empty option), and their
    // options add up to 2 + 10 + 2 + 2 = 16 rows.
    EXPECT_EQ(q("SELECT COUNT(*) FROM polls"), 4);
    EXPECT_EQ(q("SELECT COUNT(*) FROM poll_options"), 16);

    // Silent refusals: a channel ann cannot see, and a muted member.
    const uint32_t hidden = channel("hidden", ChannelType::Text, true);
    call(&OrvaneServer::handle_poll_create, *ann.session, PollCreate{hidden, "q", options(2), false, false, 0});
    // A poll in a channel ann cannot see gets no frame at all, not even a refusal.
    EXPECT_TRUE(frames(ann).empty());
    // Once bob is text-muted, his create gets no PollCreateResponse.
    ASSERT_TRUE(server.roles->set_mute(bob.session->user_id, MuteType::Text, true, 1, 0, ""));
    call(&OrvaneServer::handle_poll_create, *bob.session, poll());
    EXPECT_TRUE(decode_all<PollCreateResponse>(frames(bob), MessageType::PollCreateResponse).empty());
    // The four message rows are the four created polls' posts, and neither silent refusal added a
    // poll or a message.
    EXPECT_EQ(q("SELECT COUNT(*) FROM polls"), 4);
    EXPECT_EQ(q("SELECT COUNT(*) FROM messages"), 4);
}

// A poll is a post: slow mode answers with its notice, and the message bucket
// refuses silently once spent, as for any post.
TEST_F(PollHandlers, CreationTakesSlowModeAndTheMessageBucket) {
    // With a 10-second slow mode in GENERAL, the first poll goes through and the second, sent at
    // once, is answered with a notice only.
    ASSERT_TRUE(server.channels->set_slow_mode_sec(GENERAL, 10));
    EXPECT_NE(create(poll()), 0u);
    call(&OrvaneServer::handle_poll_create, *ann.session, poll());
    const auto got = frames(ann);
    EXPECT_TRUE(decode_all<PollCreateResponse>(got, MessageType::PollCreateResponse).empty());
    const auto notices = decode_all<ServerNotice>(got, MessageType::ServerNotice);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, "Slow mode active. Wait 10 more seconds.");
    EXPECT_EQ(q("SELECT COUNT(*) FROM polls"), 1);

    // Slow mode goes off here, so from now on only the rate bucket limits posting.
    ASSERT_TRUE(server.channels->set_slow_mode_sec(GENERAL, 0));
    const double burst = rate_class(Rate::Message).default_limit.burst;
    // A refill rate of 1e-6 adds nothing over the test's run, so bob gets exactly `burst` polls
    // before the bucket is empty.
    server.rate_limiter->set_config(Rate::Message, {1e-6, burst});
    for (int i = 0; i < static_cast<int>(burst); ++i) EXPECT_NE(create(poll(), &bob), 0u) << i;
    // Past the bucket the creator still gets an answer, and nothing is stored.
    call(&OrvaneServer::handle_poll_create, *bob.session, poll());
    const auto refused = decode_all<PollCreateResponse>(frames(bob), MessageType::PollCreateResponse);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_FALSE(refused[0].success);
    EXPECT_EQ(refused[0].message, "You're sending too quickly. Please wait.");
    // ann's single poll from the slow-mode half plus bob's `burst` polls; the refused one left no
    // row.
    EXPECT_EQ(q("SELECT COUNT(*) FROM polls"), 1 + static_cast<int64_t>(burst));
}

TEST_F(PollHandlers, CreationSendsMessageThenResultsThenReply) {
    call(&OrvaneServer::handle_poll_create, *ann.session, poll());
    const auto got = frames(ann);
    const std::vector<uint16_t> want = {static_cast<uint16_t>(MessageType::TextMessageBroadcast),
                                        static_cast<uint16_t>(MessageType::PollVoteBroadcast),
                                        static_cast<uint16_t>(MessageType::PollCreateResponse)};
    // The order is exact: the post, then the poll's initial results, and only then the creator's
    // reply.
    EXPECT_EQ(types_of(got), want);
    const auto msg = decode_all<TextMessageBroadcast>(got, MessageType::TextMessageBroadcast).at(0);
    EXPECT_EQ(msg.content, "[Poll] lunch?");
    EXPECT_EQ(msg.sender_name, "ann");
    const auto results = decode_all<PollVoteBroadcast>(got, MessageType::PollVoteBroadcast).at(0);
    const auto reply = decode_all<PollCreateResponse>(got, MessageType::PollCreateResponse).at(0);
    // The ids tie the three frames to one poll and one message.
    EXPECT_EQ(results.poll_id, reply.poll_id);
    EXPECT_EQ(results.message_id, reply.message_id);
    EXPECT_EQ(msg.message_id, reply.message_id);
    // A new poll's results carry every option at zero, with option texts in order ("c" is the
    // third of options(3)).
    EXPECT_EQ(counts(results.options), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(results.options[2].text, "c");
    // Other members get the initial results as well, not only the creator.
    EXPECT_EQ(decode_all<PollVoteBroadcast>(frames(bob), MessageType::PollVoteBroadcast).size(), 1u);
}

TEST_F(PollHandlers, VotingSingleAndMultipleChoice) {
    const uint64_t single = create(poll(false));
    const uint64_t multi = create(poll(true));
    const uint64_t anon = create(poll(true, true));
    // If any poll had failed to be created, one factor would be zero and the product would be
    // zero.
    ASSERT_NE(single * multi * anon, 0u);
    const uint32_t a = ann.session->user_id;

    struct Step {
        const char* what;
        uint64_t poll;
        uint8_t option;
        bool remove;
        std::vector<int> counts;
    };
    // The steps run in order on shared polls, so each expected count follows from the steps before
    // it on the same poll.
    const std::vector<Step> steps = {
        {"single: first vote", single, 0, false, {1, 0, 0}},
        {"single: another option replaces it", single, 1, false, {0, 1, 0}},
        {"single: the same vote again", single, 1, false, {0, 1, 0}},
        {"single: removing one never chosen", single, 2, true, {0, 1, 0}},
        {"single: index 20 is stored, counted nowhere, and clears", single, 20, false, {0, 0, 0}},
        {"multi: first", multi, 0, false, {1, 0, 0}},
        {"multi: second keeps the first", multi, 1, false, {1, 1, 0}},
        {"multi: remove one", multi, 0, true, {0, 1, 0}},
        {"anonymous", anon, 2, false, {0, 0, 1}},
    };
    // ann casts every vote, so in the single-choice poll each new vote replaces her last one.
    // Index 20 therefore clears her vote on option 1, and none of the three options counts it.
    for (const Step& s : steps) {
        const auto results = vote(ann, s.poll, s.option, s.remove);
        EXPECT_EQ(counts(results), s.counts) << s.what;
        // An anonymous poll's results never list voters; in the others each option lists exactly
        // as many voter ids as it has votes.
        for (const PollOption& o : results) {
            if (s.poll == anon) EXPECT_TRUE(o.voter_ids.empty()) << s.what;
            else EXPECT_EQ(o.voter_ids.size(), static_cast<std::size_t>(o.vote_count)) << s.what;
        }
    }
    // The out-of-range vote is still stored as ann's row with option_idx 20.
    EXPECT_EQ(q("SELECT COUNT(*) FROM poll_votes WHERE poll_id = " + std::to_string(single) +
                " AND option_idx = 20 AND user_id = " + std::to_string(a)),
              1);
}

TEST_F(PollHandlers, ClosingByCreatorOrModeratorOnce) {
    const uint64_t id = create(poll());
    // bob is neither creator nor moderator.
    call(&OrvaneServer::handle_poll_close, *bob.session, PollClose{id});
    // A close refused to a non-moderator who is not the creator sends nothing and leaves is_closed
    // at 0.
    EXPECT_TRUE(frames(bob).empty());
    EXPECT_EQ(q("SELECT is_closed FROM polls WHERE id = " + std::to_string(id)), 0);

    // bob's vote on option 1 is what the close broadcast must report, as {0, 1, 0}.
    vote(bob, id, 1);
    call(&OrvaneServer::handle_poll_close, *ann.session, PollClose{id});
    const auto closed = decode_all<PollCloseBroadcast>(frames(bob), MessageType::PollCloseBroadcast);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(counts(closed[0].options), (std::vector<int>{0, 1, 0}));
    drain_all();

    // A second close and a vote on a closed poll do nothing.
    call(&OrvaneServer::handle_poll_close, *ann.session, PollClose{id});
    call(&OrvaneServer::handle_poll_vote, *bob.session, PollVote{id, 2, false});
    // Neither the repeated close nor the vote sends bob a frame, so no second close broadcast and
    // no vote broadcast goes out.
    EXPECT_TRUE(frames(bob).empty());

    // A moderator may close another member's poll.
    const uint64_t other = create(poll());
    // A role with MODERATE_MESSAGES given to bob is enough for him to close ann's poll; ann
    // receives the close broadcast.
    const uint32_t role = server.roles->create_role("mods", MODERATE_MESSAGES, "#000000", 5);
    ASSERT_TRUE(server.roles->assign_role(bob.session->user_id, role, 0));
    call(&OrvaneServer::handle_poll_close, *bob.session, PollClose{other});
    EXPECT_EQ(decode_all<PollCloseBroadcast>(frames(ann), MessageType::PollCloseBroadcast).size(), 1u);
}

TEST_F(PollHandlers, ExpiryAndLifetime) {
    const uint64_t due = create(poll(false, false, 60));
    const uint64_t open = create(poll());
    // A sweep before any poll is due closes nothing and sends nothing.
    server.sweep_expired_polls();  // not yet due
    EXPECT_TRUE(frames(bob).empty());
    vote(bob, due, 0);  // counted while still open
    // Moving expires_at 1 ms into the past makes the poll due without waiting for its duration to
    // run out.
    exec("UPDATE polls SET expires_at = " + std::to_string(now_ms() - 1) + " WHERE id = " + std::to_string(due));
    server.sweep_expired_polls();
    const auto closed = decode_all<PollCloseBroadcast>(frames(bob), MessageType::PollCloseBroadcast);
    // Only the poll with a duration is closed; the one created with duration 0 is not swept. Bob's
    // earlier vote is in its final counts.
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].poll_id, due);
    EXPECT_EQ(counts(closed[0].options), (std::vector<int>{1, 0, 0}));
    drain_all();

    // The poll outlives its message.
    const auto message = static_cast<uint64_t>(q("SELECT message_id FROM polls WHERE id = " + std::to_string(open)));
    // The vote still counts after the store deletes the poll's message, and also after the row is
    // removed outright; ann's vote on the same option brings it to 2.
    ASSERT_TRUE(server.messages->delete_message(message, now_ms()));
    EXPECT_EQ(counts(vote(bob, open, 2)), (std::vector<int>{0, 0, 1}));
    exec("DELETE FROM messages WHERE id = " + std::to_string(message));
    EXPECT_EQ(counts(vote(ann, open, 2)), (std::vector<int>{0, 0, 2}));

    // Deleting the channel takes the polls with it.
    const uint32_t side = channel("side");
    PollCreate p = poll();
    p.channel_id = side;
    ASSERT_NE(create(p), 0u);
    // Deleting the channel leaves no poll row with its id.
    ASSERT_TRUE(server.channels->delete_channel(side));
    EXPECT_EQ(q("SELECT COUNT(*) FROM polls WHERE channel_id = " + std::to_string(side)), 0);
}

}  // namespace
}  // namespace orvane::server::test
