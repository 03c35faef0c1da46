// The read requests as the reader serves them in process: a member past its
// share is answered at once with the refusal, the rest come from the reader,
// and a read sees the writes of the pass it arrived in.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/protocol/channel_records.h"
#include "common/protocol/dm_thread_records.h"
#include "common/protocol/member_admin_records.h"
#include "common/protocol/thread_records.h"
#include "server/channels/message_store.h"
#include "server/channels/read_worker.h"
#include "server/channels/thread_manager.h"
#include "server/social/dm_relay.h"
#include "server/db/pass_transaction.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

using Lane = ReadWorker::Lane;
// A fixed millisecond base, so message times (BASE + i), the edit time (BASE + 10) and the
// events-since cut are known values.
constexpr int64_t BASE = 1'700'000'000'000;

class ReadHandlers : public LiveServer {
public:
    void SetUp() override {
        LiveServer::SetUp();
        owner_account();
        ann = member("ann");
        bob = member("bob");
        // Three channel messages whose ids are kept in posting order for the served checks.
        for (int i = 0; i < 3; ++i)
            ids.push_back(server.messages->store_message(GENERAL, ann.session->user_id, "word " + std::to_string(i),
                                                         BASE + i, 0, 0, 0, ""));
        // Pinning the first message makes the pinned list hold exactly one entry.
        ASSERT_TRUE(server.messages->set_pinned(ids[0], GENERAL, ann.session->user_id));
        // One edit after BASE gives the events-since reply exactly one edit to return.
        ASSERT_TRUE(server.messages->edit_message(ids[1], "word edited", BASE + 10));
        // A thread and a direct-message thread of three messages each.
        const uint32_t a = ann.session->user_id;
        thread = server.threads->create_thread(GENERAL, ids[0], "t", a, false, BASE);
        // The direct-message thread sits in a new conversation between ann and bob, created
        // inline.
        dm_thread = server.dm_relay->create_thread(
            server.dm_relay->create_conversation(a, {bob.session->user_id}, {}).conversation_id, 0, "t", a, BASE);
        ASSERT_NE(thread, 0u);
        ASSERT_NE(dm_thread, 0u);
        // Each thread gets three messages, which is the count the served history checks expect.
        for (int i = 0; i < 3; ++i) {
            ASSERT_NE(server.threads->store_message(thread, a, "reply", BASE + i, 0), 0u);
            ASSERT_NE(server.dm_relay->store_thread_message(dm_thread, a, std::vector<uint8_t>(28, 1), BASE + i, 0), 0u);
        }
    }

    // Holds the reader's threads until the returned promise is set.
    // (A promise dropped unset lets the reader go as well.)
    std::promise<void> hold_reader() {
        std::promise<void> gate;
        // The pause callback holds its own share of this promise, so it stays alive inside the
        // reader after this function returns.
        auto held = std::make_shared<std::promise<void>>();
        std::future<void> in_pause = held->get_future();
        // The callback runs on the reader between jobs: it signals that it has paused, then blocks
        // on the shared future of the returned promise.
        server.messages->read_worker()->pause_between_jobs([held, open = gate.get_future().share()] {
            held->set_value();
            open.wait();
        });
        // Requests sent after this point queue up behind a reader known to be held, instead of
        // racing with it.
        in_pause.wait();
        return gate;
    }

    Peer ann, bob;
    std::vector<uint64_t> ids;
    uint64_t thread = 0;
    uint64_t dm_thread = 0;
};

template <class R>
R as(const Frame& f) {
    return decode<R>(f);
}

TEST_F(ReadHandlers, PastItsShareAMemberIsRefusedAtOnceAndOthersStillServed) {
    struct Case {
        const char* what;
        Lane lane;
        std::function<void(ClientSession&)> ask;
        MessageType reply;
        std::function<bool(const Frame&)> refused;  // the refusal's fields
        std::function<bool(const Frame&)> served;
    };
    const Case cases[] = {
        {"history", Lane::Read,
         [&](ClientSession& s) { call(&OrvaneServer::handle_message_history, s, TextMessageHistoryRequest{GENERAL, 0, 50}); },
         MessageType::TextMessageHistoryResponse,
         [](const Frame& f) { return as<TextMessageHistoryResponse>(f).messages.empty(); },
         [](const Frame& f) { return as<TextMessageHistoryResponse>(f).messages.size() == 3; }},
        {"backlog", Lane::Read,
         [&](ClientSession& s) { call(&OrvaneServer::handle_channel_backlog_since, s, ChannelBacklogSinceRequest{GENERAL, 0, 0}); },
         MessageType::ChannelBacklogSinceResponse,
         [](const Frame& f) {
             const auto r = as<ChannelBacklogSinceResponse>(f);
             return r.messages.empty() && r.has_more && r.newest_message_id == 0;  // ask again
         },
         [&](const Frame& f) {
             const auto r = as<ChannelBacklogSinceResponse>(f);
             return r.messages.size() == 3 && !r.has_more && r.newest_message_id == ids[2];
         }},
        {"events", Lane::Read,
         [&](ClientSession& s) { call(&OrvaneServer::handle_channel_events_since, s, ChannelEventsSinceRequest{GENERAL, BASE}); },
         MessageType::ChannelEventsSinceResponse,
         [](const Frame& f) {
             const auto r = as<ChannelEventsSinceResponse>(f);
             return r.edits.empty() && r.server_time == BASE;  // nothing caught up
         },
         [](const Frame& f) { return as<ChannelEventsSinceResponse>(f).edits.size() == 1; }},
        {"peek", Lane::Read,
         [&](ClientSession& s) { call(&OrvaneServer::handle_message_peek, s, MessagePeekRequest{GENERAL, ids[2]}); },
         MessageType::MessagePeekResponse,
         [](const Frame& f) { return as<MessagePeekResponse>(f).status == 2; },
         [&](const Frame& f) {
             const auto r = as<MessagePeekResponse>(f);
             return r.status == 0 && r.message.message_id == ids[2];
         }},
        {"pinned", Lane::Read,
         [&](ClientSession& s) { call(&OrvaneServer::handle_pinned_messages_list, s, PinnedMessagesRequest{GENERAL}); },
         MessageType::PinnedMessagesResponse,
         [](const Frame& f) { return as<PinnedMessagesResponse>(f).messages.empty(); },
         [](const Frame& f) { return as<PinnedMessagesResponse>(f).messages.size() == 1; }},
        {"thread history", Lane::Read,
         [&](ClientSession& s) {
             call(&OrvaneServer::handle_thread_message_history, s, ThreadMessageHistoryRequest{thread, 0, 50});
         },
         MessageType::ThreadMessageHistoryResponse,
         [](const Frame& f) { return as<ThreadMessageHistoryResponse>(f).messages.empty(); },
         [](const Frame& f) { return as<ThreadMessageHistoryResponse>(f).messages.size() == 3; }},
        {"direct-message thread history", Lane::Read,
         [&](ClientSession& s) {
             call(&OrvaneServer::handle_dm_thread_message_history, s, DmThreadMessageHistoryRequest{dm_thread, 0, 50});
         },
         MessageType::DmThreadMessageHistoryResponse,
         [](const Frame& f) { return as<DmThreadMessageHistoryResponse>(f).messages.empty(); },
         [](const Frame& f) { return as<DmThreadMessageHistoryResponse>(f).messages.size() == 3; }},
        {"search", Lane::Search,
         [&](ClientSession& s) { call(&OrvaneServer::handle_message_search, s, MessageSearchRequest{0, "word", 100}); },
         MessageType::MessageSearchResponse,
         [](const Frame& f) { return as<MessageSearchResponse>(f).messages.empty(); },
         [](const Frame& f) { return as<MessageSearchResponse>(f).messages.size() == 3; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // How many requests one session may have waiting on this lane.
        const std::size_t share = ReadWorker::LANES[static_cast<std::size_t>(c.lane)].max_waiting_per_session;
        std::promise<void> gate = hold_reader();
        // ann sends five more than her share: the first share wait for the reader, and the five
        // extra are refused at once.
        for (std::size_t i = 0; i < share + 5; ++i) c.ask(*ann.session);
        // bob has his own share, so his one request is served even though ann has overflowed hers.
        c.ask(*bob.session);
        // The refusals leave at once, while the reader is still held.
        for (int i = 0; i < 5; ++i) {
            // Each refusal must arrive within 5000 ms while the reader is still blocked, which
            // shows that refusals do not wait for it.
            auto f = ann.client->await_frame(5000, static_cast<uint16_t>(c.reply));
            ASSERT_TRUE(f);
            EXPECT_TRUE(c.refused(*f));
        }
        // Releasing the reader lets the queued requests run before the next case installs a new
        // hold.
        gate.set_value();
        const std::vector<Frame> got = frames_before_pong(*ann.client);
        std::size_t served = 0;
        // Only served replies are counted, and there must be exactly one per waiting slot.
        for (const Frame& f : got) served += f.type == static_cast<uint16_t>(c.reply) && c.served(f) ? 1 : 0;
        EXPECT_EQ(served, share);
        const std::vector<Frame> bobs = frames_before_pong(*bob.client);
        // bob gets exactly one frame, and it is a served reply, not a refusal.
        ASSERT_EQ(bobs.size(), 1u);
        EXPECT_TRUE(c.served(bobs[0]));
    }
}

// The read is held until its pass commits, so it sees a write of the same
// pass that the reader's own connection could not see before.
TEST_F(ReadHandlers, AReadSeesTheWritesOfItsPass) {
    uint64_t posted = 0;
    {
        // Writes inside the pass stay uncommitted until commit(), so the reader's own connection
        // cannot see them yet.
        PassTransaction pass(*server.db, *server.connections);
        posted = server.messages->store_message(GENERAL, ann.session->user_id, "same pass", BASE + 50, 0, 0, 0, "");
        ASSERT_NE(posted, 0u);
        // A backlog after ids[2] can only ever contain the message written in this pass.
        call(&OrvaneServer::handle_channel_backlog_since, *ann.session, ChannelBacklogSinceRequest{GENERAL, ids[2], 0});
        call(&OrvaneServer::handle_message_peek, *ann.session, MessagePeekRequest{GENERAL, posted});
        // Time enough for a job handed over before the commit to read the
        // old snapshot.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ASSERT_TRUE(pass.commit());
    }
    const std::vector<Frame> got = frames_before_pong(*ann.client);
    const auto backlog = decode_all<ChannelBacklogSinceResponse>(got, MessageType::ChannelBacklogSinceResponse);
    ASSERT_EQ(backlog.size(), 1u);
    // Exactly the one message from the pass comes back, and it is also reported as the newest.
    ASSERT_EQ(backlog[0].messages.size(), 1u);
    EXPECT_EQ(backlog[0].messages[0].message_id, posted);
    EXPECT_EQ(backlog[0].newest_message_id, posted);
    const auto peek = decode_all<MessagePeekResponse>(got, MessageType::MessagePeekResponse);
    ASSERT_EQ(peek.size(), 1u);
    // Status 0 is the found status, the same value the served peek in the previous test checks.
    EXPECT_EQ(peek[0].status, 0);
}

}  // namespace
}  // namespace orvane::server::test
