// Thread lifecycle requests in process: what each member receives and what the
// tables hold afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/protocol/shared_records.h"
#include "common/protocol/thread_records.h"
#include "server/auth/mute_type.h"
#include "server/auth/permissions.h"
#include "server/auth/role_manager.h"
#include "server/channels/channel_manager.h"
#include "server/channels/message_store.h"
#include "server/channels/thread_manager.h"
#include "tests/support/two_members.h"

namespace orvane::server::test {
namespace {

// Frames one member received, by type.
struct Inbox {
    // Every frame this member received, in arrival order, of any type.
    std::vector<Frame> frames;

    // Hands the whole frame list and the wanted type to decode_all, so one inbox can be read
    // several ways, once per record type.
    template <class Record>
    std::vector<Record> all(MessageType type) const {
        return decode_all<Record>(frames, type);
    }
    // Texts of the ServerNotice frames only, in the order they arrived, so a test can compare a
    // refusal's wording exactly.
    std::vector<std::string> notices() const {
        std::vector<std::string> out;
        for (const ServerNotice& n : all<ServerNotice>(MessageType::ServerNotice)) out.push_back(n.text);
        return out;
    }
};

// Adds to the two members a moderator with MANAGE_THREADS and a parent post by ann in GENERAL, on
// which the thread helper hangs every thread it makes.
class ThreadHandlers : public TwoMembers {
protected:
    // The base SetUp must run first because it provides the server, ann and bob; the moderator
    // joins GENERAL so that he too receives what the channel's members are sent.
    void SetUp() override {
        TwoMembers::SetUp();
        mod = moderator("mod", MANAGE_THREADS);
        server.channels->session_join(*mod.session, GENERAL);
        parent = post(GENERAL, "parent");
    }

    // Writes straight to the message store rather than through a request, with ann as sender and
    // the current time, and returns the new id.
    uint64_t post(uint32_t channel, const std::string& text) {
        const uint64_t id = server.messages->store_message(channel, ann.session->user_id, text, now_ms(), 0, 0, 0, "");
        EXPECT_NE(id, 0u);
        return id;
    }
    // The tests rely on each call returning only frames not seen by an earlier call, e.g. two
    // refused reopens in a row each yield exactly one notice.
    Inbox inbox(Peer& p) { return Inbox{frames_before_pong(*p.client)}; }

    // ann asks; the typed answer she gets.
    ThreadCreateResponse create(ThreadCreateRequest request, Peer* who = nullptr) {
        // Without a peer the request comes from ann.
        Peer& p = who ? *who : ann;
        call(&OrvaneServer::handle_thread_create, *p.session, request);
        auto got = inbox(p).all<ThreadCreateResponse>(MessageType::ThreadCreateResponse);
        // Exactly one answer is expected; when none came an empty response is returned, so the
        // caller's checks fail instead of reading past the end.
        EXPECT_EQ(got.size(), 1u);
        return got.empty() ? ThreadCreateResponse{} : got[0];
    }
    // Creates a thread on the shared parent and then drains every inbox, so the creation's answer
    // and broadcasts never reach a later check.
    uint64_t thread(const std::string& title = "t", bool temporary = false) {
        const ThreadCreateResponse r = create({GENERAL, parent, title, temporary, ""});
        EXPECT_TRUE(r.success) << r.message;
        drain_all();
        return r.thread.thread_id;
    }
    // With archived true the thread is archived, with false it is reopened; whatever is sent back
    // stays in the inboxes.
    void archive(Peer& p, uint64_t id, bool archived) {
        call(&OrvaneServer::handle_thread_archive, *p.session, ThreadArchiveRequest{id, archived});
    }
    // First column of the first row of the query, as a number.
    int64_t q(const std::string& sql) { return scalar(*server.db, sql); }
    static std::string s(uint64_t v) { return std::to_string(v); }

    Peer mod;
    uint64_t parent = 0;
};

// Only the 100-byte title passes, so one thread exists before the limit part, where a second fills
// a limit of 2.
TEST_F(ThreadHandlers, CreateRefusalsAndLimits) {
    const uint32_t other = channel("other");
    const uint64_t elsewhere = post(other, "elsewhere");
    const uint64_t deleted = post(GENERAL, "deleted");
    ASSERT_TRUE(server.messages->delete_message(deleted, now_ms()));
    const uint32_t hidden = channel("hidden", ChannelType::Text, true);
    // One text answers a missing parent, a deleted one and one from another channel alike.
    const std::string not_found = "Parent message not found in this channel";
    const std::string bad_title = "Thread title must be 1-100 characters";

    struct Case {
        const char* what;
        ThreadCreateRequest request;
        std::string answer;  // empty: created
    };
    const std::vector<Case> cases = {
        {"100-byte title", {GENERAL, parent, std::string(100, 't'), false, ""}, ""},
        {"101-byte title", {GENERAL, parent, std::string(101, 't'), false, ""}, bad_title},
        {"empty title", {GENERAL, parent, "", false, ""}, bad_title},
        {"parent 0 outside a forum", {GENERAL, 0, "t", false, "text"}, not_found},
        {"deleted parent", {GENERAL, deleted, "t", false, ""}, not_found},
        {"parent in another channel", {GENERAL, elsewhere, "t", false, ""}, not_found},
        {"channel it cannot see", {hidden, parent, "t", false, ""},
         "You don't have permission to create threads in this channel"},
    };
    // Each case is checked on both the flag and the exact message, and a refusal must carry no
    // thread id.
    for (const Case& c : cases) {
        const ThreadCreateResponse r = create(c.request);
        EXPECT_EQ(r.success, c.answer.empty()) << c.what;
        EXPECT_EQ(r.message, c.answer) << c.what;
        if (!r.success) {
            EXPECT_EQ(r.thread.thread_id, 0u) << c.what;
        }
    }
    // Refusals leave no row: the single thread is the one with the 100-byte title.
    EXPECT_EQ(q("SELECT COUNT(*) FROM threads"), 1);

    // The limit counts open threads only.
    server.config.max_threads_per_channel = 2;
    // With the earlier thread this makes two open threads, which meets the limit.
    const uint64_t second = thread();
    EXPECT_EQ(create({GENERAL, parent, "third", false, ""}).message, "Maximum threads per channel reached");
    // Archiving leaves one open thread, so the same request now fits.
    archive(ann, second, true);
    EXPECT_TRUE(create({GENERAL, parent, "third", false, ""}).success);
    // The 100-byte thread, second and third are audited; none of the refusals are.
    EXPECT_EQ(q("SELECT COUNT(*) FROM audit_log WHERE action = 'thread_create'"), 3);
}

// Parent 0 in a forum: the thread starts from a new channel message, which
// stays when the thread is then refused.
TEST_F(ThreadHandlers, ForumOpeningPost) {
    // The sealed forum is the "encrypted forum" case below; ann is added as a member so that the
    // refusal comes from posting, not from access.
    const uint32_t forum = channel("forum", ChannelType::Forum);
    const uint32_t sealed = channel("sealed", ChannelType::Forum, false, true);
    ASSERT_TRUE(server.channels->add_channel_member(sealed, ann.session->user_id));
    // Bob joins the forum so the tests can see, through his inbox, whether a post was made.
    for (Peer* p : {&ann, &bob}) server.channels->session_join(*p->session, forum);
    const std::string too_fast = "Could not post (too long or too fast)";

    struct Case {
        const char* what;
        uint32_t channel;
        std::string text;
        std::string answer;  // empty: created on the new post
    };
    const std::vector<Case> cases = {
        {"empty text", forum, "", "A post needs some text"},
        {"4,001 bytes", forum, std::string(4001, 'x'), too_fast},
        {"encrypted forum", sealed, "hello", too_fast},
        {"4,000 bytes", forum, std::string(4000, 'x'), ""},
    };
    for (const Case& c : cases) {
        // Counted before each case, so the check measures only this request.
        const int64_t posts = q("SELECT COUNT(*) FROM messages");
        const ThreadCreateResponse r = create({c.channel, 0, "topic", false, c.text});
        EXPECT_EQ(r.message, c.answer) << c.what;
        EXPECT_EQ(q("SELECT COUNT(*) FROM messages"), posts + (c.answer.empty() ? 1 : 0)) << c.what;
        const auto seen = inbox(bob).all<TextMessageBroadcast>(MessageType::TextMessageBroadcast);
        // Stops the test before seen[0] is read when the expected post did not arrive.
        ASSERT_EQ(seen.size(), c.answer.empty() ? 1u : 0u) << c.what;
        if (!c.answer.empty()) continue;
        // The thread's parent is the post just broadcast, not the 0 that was asked for.
        EXPECT_EQ(r.thread.parent_message_id, seen[0].message_id);
        EXPECT_EQ(seen[0].sender_name, "ann");
        EXPECT_EQ(seen[0].content, c.text);
    }

    // A text-muted member opens no forum thread: nothing is posted.
    ASSERT_TRUE(server.roles->set_mute(bob.session->user_id, MuteType::Text, true, mod.session->user_id, 0, ""));
    // Bob is refused with the mute text rather than any limit or length text.
    EXPECT_EQ(create({forum, 0, "muted", false, "hi"}, &bob).message, "You are muted");

    // With the channel full the thread is refused, but the post stays.
    server.config.max_threads_per_channel = 1;
    const int64_t posts = q("SELECT COUNT(*) FROM messages");
    EXPECT_EQ(create({forum, 0, "one too many", false, "still posted"}).message,
              "Maximum threads per channel reached");
    // The opening post is written and broadcast even though its thread is then refused.
    EXPECT_EQ(q("SELECT COUNT(*) FROM messages"), posts + 1);
    EXPECT_EQ(inbox(bob).all<TextMessageBroadcast>(MessageType::TextMessageBroadcast).size(), 1u);
}

// The creator gets the response with her own flags and no list; the other members get a list
// showing their own flags instead.
TEST_F(ThreadHandlers, CreatorGetsTheAnswerMembersTheList) {
    const ThreadCreateResponse r = create({GENERAL, parent, "plans", true, ""});
    ASSERT_TRUE(r.success);
    EXPECT_EQ(r.thread.creator_name, "ann");
    EXPECT_TRUE(r.thread.subscribed);
    EXPECT_TRUE(r.thread.is_temporary);
    EXPECT_EQ(r.thread.parent_message_id, parent);
    // Creating a thread subscribes its creator, and only her.
    EXPECT_EQ(q("SELECT COUNT(*) FROM thread_subscriptions WHERE user_id = " + s(ann.session->user_id)), 1);
    EXPECT_TRUE(inbox(ann).all<ThreadListResponse>(MessageType::ThreadListResponse).empty());

    for (Peer* p : {&bob, &mod}) {
        const auto lists = inbox(*p).all<ThreadListResponse>(MessageType::ThreadListResponse);
        ASSERT_EQ(lists.size(), 1u);
        ASSERT_EQ(lists[0].threads.size(), 1u);
        const ThreadDescriptor& d = lists[0].threads[0];
        EXPECT_EQ(d.thread_id, r.thread.thread_id);
        EXPECT_EQ(d.creator_name, "ann");
        EXPECT_FALSE(d.subscribed);
        EXPECT_FALSE(d.muted);
    }
}

// Bob subscribes to and mutes the open thread; the closed one is archived by ann, and appears only
// when archived threads are asked for.
TEST_F(ThreadHandlers, ListShowsTheViewersFlagsAndArchivedOnRequest) {
    const uint64_t open = thread("open");
    const uint64_t closed = thread("closed");
    archive(ann, closed, true);
    server.threads->subscribe(open, bob.session->user_id);
    call(&OrvaneServer::handle_thread_mute_update, *bob.session, ThreadMuteUpdate{open, true});
    drain_all();

    for (bool with_archived : {false, true}) {
        call(&OrvaneServer::handle_thread_list_request, *bob.session, ThreadListRequest{GENERAL, with_archived});
        const auto lists = inbox(bob).all<ThreadListResponse>(MessageType::ThreadListResponse);
        ASSERT_EQ(lists.size(), 1u);
        ASSERT_EQ(lists[0].threads.size(), with_archived ? 2u : 1u);
        // The open thread comes first in both answers, with bob's own subscription and mute flags.
        EXPECT_EQ(lists[0].threads[0].thread_id, open);
        EXPECT_TRUE(lists[0].threads[0].subscribed);
        EXPECT_TRUE(lists[0].threads[0].muted);
        if (with_archived) {
            EXPECT_TRUE(lists[0].threads[1].is_archived);
        }
    }
    // A channel the caller cannot see answers nothing.
    const uint32_t hidden = channel("hidden", ChannelType::Text, true);
    call(&OrvaneServer::handle_thread_list_request, *bob.session, ThreadListRequest{hidden, true});
    // Not even a refusal notice is sent back for the hidden channel.
    EXPECT_TRUE(inbox(bob).frames.empty());
}

TEST_F(ThreadHandlers, ArchiveReopenAndTheirNotices) {
    const uint64_t id = thread();
    // Bob is refused with a notice and no broadcast goes out.
    archive(bob, id, true);  // neither creator nor moderator
    EXPECT_EQ(inbox(bob).notices(), std::vector<std::string>{"Only the thread's creator or a moderator can do that."});

    archive(ann, id, true);
    const auto seen = inbox(bob).all<ThreadArchiveBroadcast>(MessageType::ThreadArchiveBroadcast);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].archived);
    drain_all();
    // Archiving an archived thread sends nothing to anyone, and it writes no second audit row, as
    // the count at the end shows.
    archive(ann, id, true);  // already archived: silent
    EXPECT_TRUE(inbox(ann).frames.empty());
    EXPECT_TRUE(inbox(bob).frames.empty());

    // A temporary thread never reopens, and a full channel's text comes first.
    const uint64_t temporary = thread("temp", true);
    archive(ann, temporary, true);
    drain_all();
    archive(ann, temporary, false);
    EXPECT_EQ(inbox(ann).notices(), std::vector<std::string>{"A temporary thread cannot be reopened."});
    // The temporary and first threads are archived, so the new thread alone fills the limit of 1.
    server.config.max_threads_per_channel = 1;
    thread("fills the channel");
    // For the temporary thread too the full-channel notice is sent, not the temporary one.
    for (uint64_t t : {temporary, id}) {
        archive(ann, t, false);
        EXPECT_EQ(inbox(ann).notices(),
                  std::vector<std::string>{"This channel has the most open threads it can have. Archive one first."});
    }

    // Reopened, the thread is fresh: the next sweep leaves it open.
    server.config.max_threads_per_channel = 50;
    // Every thread now looks idle since time zero, so only a reopen that refreshes activity keeps
    // a thread out of the sweep.
    ASSERT_TRUE(server.db->execute("UPDATE threads SET last_activity_at = 0"));
    archive(mod, id, false);
    EXPECT_EQ(inbox(bob).all<ThreadArchiveBroadcast>(MessageType::ThreadArchiveBroadcast).size(), 1u);
    // The reopened thread must not be among those the sweep archived, and must still be open
    // afterwards.
    const ThreadManager::SweepResult swept = server.threads->sweep_expired(1, now_ms());
    EXPECT_TRUE(std::none_of(swept.archived.begin(), swept.archived.end(),
                             [id](const ThreadManager::ThreadRef& r) { return r.first == id; }));
    EXPECT_FALSE(server.threads->get_thread_info(id).is_archived);
    // Two archives (first thread, temporary) and one reopen by the moderator are audited; refused
    // and repeated requests are not.
    EXPECT_EQ(q("SELECT COUNT(*) FROM audit_log WHERE action = 'thread_archive'"), 2);
    EXPECT_EQ(q("SELECT COUNT(*) FROM audit_log WHERE action = 'thread_reopen'"), 1);
}

TEST_F(ThreadHandlers, CreatorMayArchiveButOnlyModeratorsDelete) {
    const uint64_t id = thread();
    // A reply by bob gives the delete a thread message to remove.
    ASSERT_NE(server.threads->store_message(id, bob.session->user_id, "reply", now_ms(), 0), 0u);
    call(&OrvaneServer::handle_thread_delete, *ann.session, ThreadDeleteRequest{id});
    // The creator's delete is ignored without even a notice, and the thread stays.
    EXPECT_TRUE(inbox(ann).frames.empty());
    EXPECT_TRUE(server.threads->get_thread_info(id).found);

    call(&OrvaneServer::handle_thread_delete, *mod.session, ThreadDeleteRequest{id});
    const auto seen = inbox(ann).all<ThreadDeleteBroadcast>(MessageType::ThreadDeleteBroadcast);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].thread_id, id);
    EXPECT_EQ(seen[0].channel_id, GENERAL);
    // Both sums are zero: the thread's messages and every subscription to it are gone.
    EXPECT_EQ(q("SELECT COUNT(*) FROM thread_messages") + q("SELECT COUNT(*) FROM thread_subscriptions"), 0);
    // The audit row keeps the deleted thread's title.
    EXPECT_EQ(text(*server.db, "SELECT target_name FROM audit_log WHERE action = 'thread_delete'"), "t");
    EXPECT_TRUE(thread_index_exact(*server.db));
}

// Muting alone does not subscribe, subscribing clears the earlier mute, and unsubscribing removes
// the row.
TEST_F(ThreadHandlers, SubscribeNeedsAccessMuteNeverSubscribes) {
    const uint64_t id = thread();
    const uint32_t b = bob.session->user_id;
    call(&OrvaneServer::handle_thread_mute_update, *bob.session, ThreadMuteUpdate{id, true});
    EXPECT_FALSE(server.threads->is_subscribed(id, b));
    call(&OrvaneServer::handle_thread_subscribe, *bob.session, ThreadSubscribeRequest{id, true});
    EXPECT_TRUE(server.threads->is_subscribed(id, b));
    EXPECT_FALSE(server.threads->is_muted(id, b));
    call(&OrvaneServer::handle_thread_subscribe, *bob.session, ThreadSubscribeRequest{id, false});
    EXPECT_FALSE(server.threads->is_subscribed(id, b));

    // A thread of a channel bob cannot see is refused like an unknown one.
    const uint32_t hidden = channel("hidden");
    const uint64_t hidden_parent = post(hidden, "p");
    // Made through the thread manager directly, so no member is told of it.
    const uint64_t secret = server.threads->create_thread(hidden, hidden_parent, "s", ann.session->user_id, false, 1);
    ASSERT_TRUE(server.channels->update_channel(hidden, "", 1));
    call(&OrvaneServer::handle_thread_subscribe, *bob.session, ThreadSubscribeRequest{secret, true});
    // An id that matches no thread.
    call(&OrvaneServer::handle_thread_subscribe, *bob.session, ThreadSubscribeRequest{424242, true});
    // Neither request stores a subscription or sends bob anything, so a hidden thread cannot be
    // told apart from a missing one.
    EXPECT_EQ(q("SELECT COUNT(*) FROM thread_subscriptions WHERE user_id = " + s(b)), 0);
    EXPECT_TRUE(inbox(bob).frames.empty());
}

}  // namespace
}  // namespace orvane::server::test
