// History, backlog, events-since, peek and pinned-list requests in process:
// what the asking member receives, in what order, and what stays silent.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/protocol/channel_records.h"
#include "common/protocol/member_admin_records.h"
#include "common/protocol/schedule_poll_records.h"
#include "server/auth/role_manager.h"
#include "server/channels/channel_manager.h"
#include "server/channels/message_store.h"
#include "server/channels/poll_store.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

using Handler = void (OrvaneServer::*)(ClientSession&, BinaryReader&);
// This is the base timestamp for posts. post_many gives message i the time BASE + i, so a cutoff
// of BASE + 110 splits 120 posts at index 110.
constexpr int64_t BASE = 1'700'000'000'000;

// The members are public because the lambdas in the CutPayloads table call ask and ask_cut through
// a reference to the fixture.
class HistoryHandlers : public LiveServer {
public:  // reached from table rows' lambdas
    void SetUp() override {
        LiveServer::SetUp();
        // The owner account is created before ann, so ann is an ordinary member and not the owner.
        owner_account();
        ann = member("ann");
    }

    // The message is stored straight through the message store, skipping the send handler and its
    // rate limits. A zero id counts as a failed store.
    uint64_t post(const std::string& text, int64_t at, uint32_t channel = GENERAL, uint64_t reply_to = 0) {
        const uint64_t id =
            server.messages->store_message(channel, ann.session->user_id, text, at, reply_to, 0, 0, "");
        EXPECT_NE(id, 0u);
        return id;
    }
    // This posts texts m0, m1, … at times BASE, BASE + 1, …, so the returned ids are in the same
    // order as the timestamps.
    std::vector<uint64_t> post_many(int n, uint32_t channel = GENERAL) {
        std::vector<uint64_t> ids;
        for (int i = 0; i < n; ++i) {
            std::string text = "m";
            text += std::to_string(i);
            ids.push_back(post(text, BASE + i, channel));
        }
        return ids;
    }
    // A poll row on `message` with options "a", "b", "c".
    uint64_t add_poll(uint64_t message, bool anonymous, bool closed = false) {
        auto st = server.db->prepare(
            "INSERT INTO polls (message_id, channel_id, creator_id, question, anonymous, is_closed, created_at) "
            "VALUES (?, 1, ?, 'q', ?, ?, 0)");
        st.bind_int64(1, static_cast<int64_t>(message));
        st.bind_int64(2, ann.session->user_id);
        st.bind_int(3, anonymous ? 1 : 0);
        st.bind_int(4, closed ? 1 : 0);
        EXPECT_TRUE(st.execute());
        const int64_t id = st.last_insert_id();
        // The idx subquery counts the options already stored for this poll, so a, b and c get
        // indices 0, 1 and 2 in insertion order.
        for (const char* text : {"a", "b", "c"}) {
            auto opt = server.db->prepare(
                "INSERT INTO poll_options (poll_id, idx, text) "
                "VALUES (?1, (SELECT COUNT(*) FROM poll_options WHERE poll_id = ?1), ?2)");
            opt.bind_int64(1, id);
            opt.bind_text(2, text);
            EXPECT_TRUE(opt.execute());
        }
        return static_cast<uint64_t>(id);
    }
    // The vote row is inserted directly, with no check that the option exists.
    // PollResultsCountKnownOptionsOnly relies on this.
    void vote(uint64_t poll, int option, uint32_t user) {
        exec("INSERT INTO poll_votes (poll_id, option_idx, user_id, voted_at) VALUES (" + s(poll) + ", " +
             s(option) + ", " + s(user) + ", 0)");
    }

    template <class Request>
    std::vector<Frame> ask(Handler h, const Request& request) {
        // The request goes through call(), and the reply is whatever ann's client received before
        // the pong.
        call(h, *ann.session, request);
        return frames_before_pong(*ann.client);
    }
    // The request's payload short of its last byte.
    template <class Request>
    std::vector<Frame> ask_cut(Handler h, const Request& request) {
        // The handler is invoked directly on a reader over the truncated encoding, bypassing
        // call(). Each handler tested this way is expected to send nothing.
        std::vector<uint8_t> bytes = encode(request).data();
        bytes.pop_back();
        BinaryReader r(bytes);
        (server.*h)(*ann.session, r);
        return frames_before_pong(*ann.client);
    }
    template <class Record>
    Record only(const std::vector<Frame>& frames, MessageType type) {
        auto got = decode_all<Record>(frames, type);
        EXPECT_EQ(got.size(), 1u);
        return got.empty() ? Record{} : got[0];
    }

    int64_t q(const std::string& sql) { return scalar(*server.db, sql); }
    template <class T>
    static std::string s(T v) { return std::to_string(v); }

    Peer ann;
};

TEST_F(HistoryHandlers, HistoryPagesAndTheirPollStates) {
    const std::vector<uint64_t> ids = post_many(120);
    // The open, named poll is on the second-newest message. The closed, anonymous poll is on
    // ids[110].
    const uint64_t open_poll = add_poll(ids[118], false);
    const uint64_t closed_poll = add_poll(ids[110], true, true);
    vote(open_poll, 1, ann.session->user_id);
    vote(closed_poll, 2, ann.session->user_id);

    struct Case {
        uint16_t limit;
        int64_t before;
        std::size_t messages;
        std::size_t polls;
    };
    // Each case traces as follows. Limit 0 yields an empty page. Limit 5 yields ids[115..119],
    // which hold the poll on 118. Limits 101 and 600 are capped at 100, giving ids[20..119] and
    // both polls. before = BASE + 110 yields the 50 messages just older than index 110, so it
    // holds neither poll.
    const std::vector<Case> cases = {
        {0, 0, 0, 0}, {5, 0, 5, 1}, {101, 0, 100, 2}, {600, 0, 100, 2}, {50, BASE + 110, 50, 0}};
    for (const Case& c : cases) {
        const auto frames = ask(&OrvaneServer::handle_message_history, TextMessageHistoryRequest{GENERAL, c.before, c.limit});
        // Even a limit of 0 gets a response frame.
        ASSERT_FALSE(frames.empty()) << c.limit;
        // The page comes first, then the poll states.
        EXPECT_EQ(frames.front().type, static_cast<uint16_t>(MessageType::TextMessageHistoryResponse));
        const auto page = only<TextMessageHistoryResponse>(frames, MessageType::TextMessageHistoryResponse);
        EXPECT_EQ(page.messages.size(), c.messages) << c.limit;
        EXPECT_EQ(decode_all<PollVoteBroadcast>(frames, MessageType::PollVoteBroadcast).size(), c.polls) << c.limit;
    }

    // Page order: the older message's poll first; an anonymous poll names nobody.
    const auto frames = ask(&OrvaneServer::handle_message_history, TextMessageHistoryRequest{GENERAL, 0, 20});
    const auto states = decode_all<PollVoteBroadcast>(frames, MessageType::PollVoteBroadcast);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].poll_id, closed_poll);
    EXPECT_EQ(states[0].message_id, ids[110]);
    EXPECT_TRUE(states[0].closed);
    ASSERT_EQ(states[0].options.size(), 3u);
    // The anonymous poll still counts the vote on option 2 but names no voter.
    EXPECT_EQ(states[0].options[2].vote_count, 1);
    EXPECT_TRUE(states[0].options[2].voter_ids.empty());
    EXPECT_EQ(states[1].poll_id, open_poll);
    EXPECT_FALSE(states[1].closed);
    EXPECT_EQ(states[1].channel_id, GENERAL);
    // The open poll is not anonymous, so option 1 lists ann as its voter.
    EXPECT_EQ(states[1].options[1].voter_ids, std::vector<uint32_t>{ann.session->user_id});
}

TEST_F(HistoryHandlers, BacklogPageSizeHasMoreAndNewestId) {
    const std::vector<uint64_t> ids = post_many(120);
    // The poll sits on the second-oldest message, which the backlog returns only when the page
    // starts at or before it.
    add_poll(ids[1], false);
    struct Case {
        uint64_t after;
        uint16_t limit;
        std::size_t messages;
        bool has_more;
    };
    // From after = ids[99] with limit 10, the page is ids[100..109], with more left. From after =
    // ids[119], nothing is left. In every case newest_message_id is ids.back(), whatever page was
    // returned.
    const std::vector<Case> cases = {
        {0, 0, 100, true},     // the default page
        {0, 600, 120, false},  // capped at 500, and fewer remain
        {0, 120, 120, true},   // a full page says more even when none is left
        {ids[99], 10, 10, true},
        {ids[119], 10, 0, false},
    };
    for (const Case& c : cases) {
        const auto frames = ask(&OrvaneServer::handle_channel_backlog_since, ChannelBacklogSinceRequest{GENERAL, c.after, c.limit});
        const auto r = only<ChannelBacklogSinceResponse>(frames, MessageType::ChannelBacklogSinceResponse);
        EXPECT_EQ(r.messages.size(), c.messages) << c.limit;
        EXPECT_EQ(r.has_more, c.has_more) << c.limit;
        EXPECT_EQ(r.newest_message_id, ids.back());
        // The backlog returns messages after `after`, oldest first. The page holds ids[1] only
        // when it starts before ids[1] and has room for the second message. For example, after 0
        // with 100 messages includes ids[1], while after ids[99] does not.
        const bool holds_poll = c.after < ids[1] && c.messages > 1;
        EXPECT_EQ(decode_all<PollVoteBroadcast>(frames, MessageType::PollVoteBroadcast).size(), holds_poll ? 1u : 0u);
    }

    const uint32_t emptied = channel("emptied");
    // Every message in this channel is deleted. That is why newest_message_id comes back 0 instead
    // of the id of a deleted row.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(server.messages->delete_message(post("x", BASE + i, emptied), BASE + 10));
    const auto r = only<ChannelBacklogSinceResponse>(
        ask(&OrvaneServer::handle_channel_backlog_since, ChannelBacklogSinceRequest{emptied, 0, 0}),
        MessageType::ChannelBacklogSinceResponse);
    EXPECT_TRUE(r.messages.empty());
    EXPECT_FALSE(r.has_more);
    EXPECT_EQ(r.newest_message_id, 0u);
}

TEST_F(HistoryHandlers, EventsSinceFillsTheFourFeeds) {
    const uint64_t a = post("a", BASE);
    const uint64_t b = post("b", BASE + 1);
    // Every change is stamped BASE + 100 or later, after the since value of BASE + 50. The two
    // posts themselves are older than BASE + 50.
    ASSERT_TRUE(server.messages->edit_message(a, "a2", BASE + 100));
    ASSERT_TRUE(server.messages->add_reaction(a, ann.session->user_id, "1", BASE + 101));
    // Reactions 1 and 2 are added and then 2 is removed. The added feed holds only 1, and the
    // removed feed holds 2.
    ASSERT_TRUE(server.messages->add_reaction(a, ann.session->user_id, "2", BASE + 102));
    ASSERT_TRUE(server.messages->remove_reaction(a, ann.session->user_id, "2", BASE + 103));
    ASSERT_TRUE(server.messages->delete_message(b, BASE + 104));
    // The timestamp is taken before the request, so the reply's server_time can be bounded from
    // below.
    const int64_t before = now_ms();
    const auto r = only<ChannelEventsSinceResponse>(
        ask(&OrvaneServer::handle_channel_events_since, ChannelEventsSinceRequest{GENERAL, BASE + 50}),
        MessageType::ChannelEventsSinceResponse);
    EXPECT_GE(r.server_time, before);
    ASSERT_EQ(r.edits.size(), 1u);
    EXPECT_EQ(r.edits[0].content, "a2");
    ASSERT_EQ(r.deletions.size(), 1u);
    EXPECT_EQ(r.deletions[0].message_id, b);
    EXPECT_EQ(r.reactions_added.size(), 1u);
    EXPECT_EQ(r.reactions_removed.size(), 1u);
}

TEST_F(HistoryHandlers, CutPayloadsAndHiddenChannelsGetNoReply) {
    // ann is never made a member of this channel, unlike the secret channel in
    // EncryptedChannelAnswersEmpty.
    const uint32_t hidden = channel("hidden", ChannelType::Text, true);
    post("x", BASE, hidden);
    struct Case {
        const char* what;
        std::function<std::vector<Frame>()> run;
    };
    HistoryHandlers& f = *this;
    const std::vector<Case> cases = {
        {"history cut before limit", [&] { return f.ask_cut(&OrvaneServer::handle_message_history, TextMessageHistoryRequest{GENERAL, 0, 5}); }},
        {"backlog cut before limit", [&] { return f.ask_cut(&OrvaneServer::handle_channel_backlog_since, ChannelBacklogSinceRequest{GENERAL, 0, 5}); }},
        {"events cut before since", [&] { return f.ask_cut(&OrvaneServer::handle_channel_events_since, ChannelEventsSinceRequest{GENERAL, 0}); }},
        {"peek cut", [&] { return f.ask_cut(&OrvaneServer::handle_message_peek, MessagePeekRequest{GENERAL, 1}); }},
        {"history of a hidden channel", [&] { return f.ask(&OrvaneServer::handle_message_history, TextMessageHistoryRequest{hidden, 0, 5}); }},
        {"backlog of a hidden channel", [&] { return f.ask(&OrvaneServer::handle_channel_backlog_since, ChannelBacklogSinceRequest{hidden, 0, 5}); }},
        {"events of a hidden channel", [&] { return f.ask(&OrvaneServer::handle_channel_events_since, ChannelEventsSinceRequest{hidden, 0}); }},
        {"pins of a hidden channel", [&] { return f.ask(&OrvaneServer::handle_pinned_messages_list, PinnedMessagesRequest{hidden}); }},
    };
    // Each case must yield no frames at all: no error reply and no empty page. Peek on a hidden
    // channel is absent here because it answers with status 1, as PeekStatuses shows.
    for (const Case& c : cases) EXPECT_TRUE(c.run().empty()) << c.what;
}

// A message stored with thumbnails past one frame (as an older server stored
// it) would make its page unsendable: the page answers without it.
TEST_F(HistoryHandlers, MessageNoFrameCarriesIsLeftOutOfTheAnsweredPage) {
    const uint64_t older = post("older", BASE);
    const uint64_t big = post("big", BASE + 1);
    const uint64_t newer = post("newer", BASE + 2);
    for (int i = 0; i < 2; ++i) {
        // Two rows with 9 MiB thumbnails (9 << 20 bytes each) are attached to the middle message,
        // so its attachments total about 18 MiB.
        exec("INSERT INTO media (filename, stored_path, mime_type, size_bytes, uploader_id, uploaded_at, thumbnail) "
             "VALUES ('big.png', 'x', 'image/png', 3, " + s(ann.session->user_id) + ", 1, zeroblob(" +
             s(9 << 20) + "))");
        server.messages->add_attachment(big, static_cast<uint64_t>(q("SELECT max(id) FROM media")));
    }
    const auto page = only<TextMessageHistoryResponse>(
        ask(&OrvaneServer::handle_message_history, TextMessageHistoryRequest{GENERAL, 0, 50}),
        MessageType::TextMessageHistoryResponse);
    // The messages on either side of it are still sent, oldest first.
    ASSERT_EQ(page.messages.size(), 2u);
    EXPECT_EQ(page.messages[0].message_id, older);
    EXPECT_EQ(page.messages[1].message_id, newer);
}

TEST_F(HistoryHandlers, EncryptedChannelAnswersEmpty) {
    const uint32_t secret = channel("secret", ChannelType::Text, false, true);
    // ann is a member, so the empty answers below come from the encryption and not from access.
    ASSERT_TRUE(server.channels->add_channel_member(secret, ann.session->user_id));
    // A stored row would never exist; one is planted to show the store is not read.
    const uint64_t planted = post("planted", BASE, secret);

    const auto h = only<TextMessageHistoryResponse>(
        ask(&OrvaneServer::handle_message_history, TextMessageHistoryRequest{secret, 0, 50}),
        MessageType::TextMessageHistoryResponse);
    EXPECT_EQ(h.channel_id, secret);
    EXPECT_TRUE(h.messages.empty());
    const auto b = only<ChannelBacklogSinceResponse>(
        ask(&OrvaneServer::handle_channel_backlog_since, ChannelBacklogSinceRequest{secret, 0, 0}),
        MessageType::ChannelBacklogSinceResponse);
    EXPECT_TRUE(b.messages.empty());
    EXPECT_FALSE(b.has_more);
    EXPECT_EQ(b.newest_message_id, 0u);
    const int64_t before = now_ms();
    const auto e = only<ChannelEventsSinceResponse>(
        ask(&OrvaneServer::handle_channel_events_since, ChannelEventsSinceRequest{secret, 0}),
        MessageType::ChannelEventsSinceResponse);
    EXPECT_GE(e.server_time, before);
    EXPECT_TRUE(e.edits.empty() && e.deletions.empty() && e.reactions_added.empty() && e.reactions_removed.empty());
    const auto p = only<MessagePeekResponse>(ask(&OrvaneServer::handle_message_peek, MessagePeekRequest{secret, planted}),
                                             MessageType::MessagePeekResponse);
    // Peek answers status 1, the same status as for a missing message.
    EXPECT_EQ(p.status, 1);
}

TEST_F(HistoryHandlers, PeekStatuses) {
    const uint64_t live = post("live", BASE);
    const uint64_t gone = post("gone", BASE + 1);
    ASSERT_TRUE(server.messages->delete_message(gone, BASE + 2));
    const uint32_t other = channel("other");
    const uint64_t elsewhere = post("elsewhere", BASE, other);
    const uint32_t hidden = channel("hidden", ChannelType::Text, true);
    const uint64_t unseen = post("unseen", BASE, hidden);

    struct Case {
        const char* what;
        uint32_t channel;
        uint64_t message;
        uint8_t status;
    };
    // Status 0 carries the content. Every miss gets status 1 with the requested ids echoed and
    // empty content, so the reply does not reveal why the message was not found.
    const std::vector<Case> cases = {
        {"live", GENERAL, live, 0},
        {"id 0", GENERAL, 0, 1},
        {"deleted", GENERAL, gone, 1},
        {"of another channel", GENERAL, elsewhere, 1},
        {"no access", hidden, unseen, 1},
        {"unknown id", GENERAL, 999999, 1},
    };
    for (const Case& c : cases) {
        const auto r = only<MessagePeekResponse>(ask(&OrvaneServer::handle_message_peek, MessagePeekRequest{c.channel, c.message}),
                                                 MessageType::MessagePeekResponse);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.channel_id, c.channel) << c.what;
        EXPECT_EQ(r.message_id, c.message) << c.what;
        EXPECT_EQ(r.message.content, c.status == 0 ? "live" : "") << c.what;
    }

    // The bucket runs dry: the refusal comes before any access check.
    uint8_t last = 0;
    // The loop stops at the first status 2 and allows up to 40 tries. The channel is hidden, so an
    // access check made first would give status 1 instead.
    for (int i = 0; i < 40 && last != 2; ++i) {
        last = only<MessagePeekResponse>(ask(&OrvaneServer::handle_message_peek, MessagePeekRequest{hidden, unseen}),
                                         MessageType::MessagePeekResponse)
                   .status;
    }
    EXPECT_EQ(last, 2);
}

TEST_F(HistoryHandlers, PinnedListNewestFirstWithoutExtras) {
    const std::string long_text(3000, 'L');
    const uint64_t original = post(long_text, BASE);
    const uint64_t reply = post("reply", BASE + 10, GENERAL, original);
    const uint64_t hook = post("hooked", BASE + 20);
    exec("UPDATE messages SET webhook_name = 'deploy-bot' WHERE id = " + s(hook));
    const uint64_t removed = post("removed", BASE + 30);
    const uint64_t unpinned = post("unpinned", BASE + 40);
    (void)unpinned;
    // The message named removed is pinned and then deleted, and the one named unpinned is never
    // pinned. Neither appears in the list.
    for (uint64_t id : {reply, hook, removed}) exec("UPDATE messages SET is_pinned = 1 WHERE id = " + s(id));
    ASSERT_TRUE(server.messages->delete_message(removed, BASE + 50));
    ASSERT_TRUE(server.messages->add_reaction(reply, ann.session->user_id, "1", BASE + 60));
    ASSERT_TRUE(server.messages->edit_message(reply, "reply2", BASE + 70));

    const auto r = only<PinnedMessagesResponse>(ask(&OrvaneServer::handle_pinned_messages_list, PinnedMessagesRequest{GENERAL}),
                                                MessageType::PinnedMessagesResponse);
    // The list runs newest first: the webhook post (BASE + 20) comes before the reply (BASE + 10).
    ASSERT_EQ(r.messages.size(), 2u);
    EXPECT_EQ(r.messages[0].message_id, hook);
    // The stored webhook_name is sent as the sender name, yet is_webhook stays false in this list.
    EXPECT_EQ(r.messages[0].sender_name, "deploy-bot");
    EXPECT_FALSE(r.messages[0].is_webhook);
    EXPECT_FALSE(r.messages[0].edited);
    const TextMessageBroadcast& m = r.messages[1];
    EXPECT_EQ(m.message_id, reply);
    EXPECT_EQ(m.sender_name, "ann");
    EXPECT_EQ(m.reply_to_id, original);
    EXPECT_EQ(m.reply_content, long_text);
    EXPECT_EQ(m.reply_sender_name, "ann");
    // The edit shows only as the edited flag; edited_at reads 0. The reply's reaction is also
    // absent from the pinned list.
    EXPECT_TRUE(m.edited);
    EXPECT_EQ(m.edited_at, 0);
    EXPECT_TRUE(m.pinned);
    EXPECT_TRUE(m.reactions.empty());
    EXPECT_TRUE(m.attachments.empty());
}

TEST_F(HistoryHandlers, PollResultsCountKnownOptionsOnly) {
    const uint64_t msg = post("[Poll] q", BASE);
    const uint64_t poll = add_poll(msg, false);
    const uint32_t bob = account("bob");
    vote(poll, 0, ann.session->user_id);
    vote(poll, 0, bob);
    vote(poll, 20, bob);  // no such option: stored, counted nowhere
    // The result has one entry per stored option (three here). Passing true for anonymous keeps
    // the counts but drops the voter ids.
    const auto named = channels::poll_results(*server.db, poll, false);
    ASSERT_EQ(named.size(), 3u);
    EXPECT_EQ(named[0].vote_count, 2);
    // Both votes for option 0 are counted, and the voters are listed ann then bob. Bob's vote for
    // option 20 adds to no entry.
    EXPECT_EQ(named[0].voter_ids, (std::vector<uint32_t>{ann.session->user_id, bob}));
    EXPECT_EQ(named[1].vote_count + named[2].vote_count, 0);
    const auto anonymous = channels::poll_results(*server.db, poll, true);
    EXPECT_EQ(anonymous[0].vote_count, 2);
    EXPECT_TRUE(anonymous[0].voter_ids.empty());
    // An unknown poll id yields an empty list.
    EXPECT_TRUE(channels::poll_results(*server.db, 424242, false).empty());
}

}  // namespace
}  // namespace orvane::server::test
