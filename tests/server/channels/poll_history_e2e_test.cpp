// Against the real binary over TLS: a poll made by one member shows up in
// another's history page, followed by its current results.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/protocol/channel_records.h"
#include "common/protocol/message_type.h"
#include "common/protocol/schedule_poll_records.h"
#include "tests/support/client_records.h"
#include "tests/support/e2e_member.h"
#include "tests/support/e2e_server.h"
#include "tests/support/server_process.h"
#include "tests/support/test_client.h"

namespace orvane::test {
namespace {

// Starts the real server binary for each test; members connect as clients over TLS.
class PollHistoryE2E : public E2eServer {};

TEST_F(PollHistoryE2E, HistoryPageIsFollowedByItsPollResults) {
    // Each member logs in and joins GENERAL, so all three receive the channel's posts.
    E2eMember owner("owner"), alice("alice"), bob("bob");
    for (E2eMember* m : {&owner, &alice, &bob}) {
        ASSERT_NO_FATAL_FAILURE(enter(*m));
        join(*m);
    }

    // A plain post before the poll makes the history page hold two messages, with the poll's post
    // second.
    TextMessageSend before;
    before.channel_id = GENERAL;
    before.content = "before the poll";
    ASSERT_TRUE(send_record(alice.client, MessageType::TextMessageSend, before));
    drain(alice);
    ASSERT_TRUE(send_record(alice.client, MessageType::PollCreate,
                            PollCreate{GENERAL, "tea?", {"yes", "no"}, false, false, 0}));
    auto made = await<PollCreateResponse>(alice.client, MessageType::PollCreateResponse);
    ASSERT_TRUE(made && made->success);
    // bob votes for option 1, "no", so the results after the page must show one vote there.
    ASSERT_TRUE(send_record(bob.client, MessageType::PollVote, PollVote{made->poll_id, 1, false}));
    // Draining here removes the vote broadcast, so any PollVoteBroadcast later in the test can
    // only follow the history response.
    drain(bob);

    ASSERT_TRUE(send_record(bob.client, MessageType::TextMessageHistoryRequest,
                            TextMessageHistoryRequest{GENERAL, 0, 50}));
    // The page comes from the reader thread: wait for it, then take what follows.
    const auto page_frame = bob.client.await_frame(5000, static_cast<uint16_t>(MessageType::TextMessageHistoryResponse));
    ASSERT_TRUE(page_frame);
    // The page frame starts the list and everything drained after it follows, keeping the order of
    // arrival.
    std::vector<Frame> frames{*page_frame};
    for (const Frame& f : drain(bob)) frames.push_back(f);
    std::vector<uint16_t> types;
    // Other frame types may arrive in between; only the page and poll results are kept for the
    // order check.
    for (const Frame& f : frames)
        if (f.type == static_cast<uint16_t>(MessageType::TextMessageHistoryResponse) ||
            f.type == static_cast<uint16_t>(MessageType::PollVoteBroadcast))
            types.push_back(f.type);
    // Exactly one results frame, and it comes after the page, not before it.
    ASSERT_EQ(types, (std::vector<uint16_t>{static_cast<uint16_t>(MessageType::TextMessageHistoryResponse),
                                            static_cast<uint16_t>(MessageType::PollVoteBroadcast)}));
    const auto page = decode_all<TextMessageHistoryResponse>(frames, MessageType::TextMessageHistoryResponse).at(0);
    ASSERT_EQ(page.messages.size(), 2u);
    EXPECT_EQ(page.messages[1].content, "[Poll] tea?");
    const auto state = decode_all<PollVoteBroadcast>(frames, MessageType::PollVoteBroadcast).at(0);
    EXPECT_EQ(state.poll_id, made->poll_id);
    // The results name the page's second message as the poll's post, count bob's vote and show the
    // poll still open.
    EXPECT_EQ(state.message_id, page.messages[1].message_id);
    ASSERT_EQ(state.options.size(), 2u);
    EXPECT_EQ(state.options[1].vote_count, 1);
    EXPECT_FALSE(state.closed);
}

}  // namespace
}  // namespace orvane::test
