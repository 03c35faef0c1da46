// The fan-out byte budget: a member's posts are charged their bytes times the
// sessions they reach, so fat posts to a channel are refused once the
// member's budget is spent, while another member's ordinary posts, and the
// same member's small ones, still pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/protocol/channel_records.h"
#include "server/core/rate_limiter.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

class FanoutBudget : public LiveServer {
public:
    void SetUp() override {
        LiveServer::SetUp();
        owner_account();
        ann = member("ann");
        bob = member("bob");
        for (int i = 0; i < 3; ++i) listeners.push_back(member("listener" + std::to_string(i)));
        for (Peer* p : {&ann, &bob}) server.channels->session_join(*p->session, GENERAL);
        for (Peer& p : listeners) server.channels->session_join(*p.session, GENERAL);
        // Nothing refills while the test runs: the burst alone decides.
        server.rate_limiter->set_config(Rate::FanoutBytes, {1e-6, 8.0 * 1024 * 1024});
    }

    // About 1.1 MB of embeds: the shape of the largest posts.
    static TextMessageSend fat_post() {
        TextMessageSend m;
        m.channel_id = GENERAL;
        m.content = "fat";
        const std::string s(EMBED_STRING_MAX_BYTES, 'e');
        const std::vector<EmbedField> fields(EMBED_FIELDS_MAX, EmbedField{s, s, true});
        m.embeds.assign(5, MessageEmbed{s, s, 7, s, s, fields});
        return m;
    }
    static TextMessageSend ordinary_post() {
        TextMessageSend m;
        m.channel_id = GENERAL;
        m.content.assign(4000, 'o');
        return m;
    }

    int64_t posts_by(const Peer& p) {
        return scalar(*server.db,
                      "SELECT COUNT(*) FROM messages WHERE user_id = " + std::to_string(p.session->user_id));
    }

    Peer ann, bob;
    std::vector<Peer> listeners;
};

TEST_F(FanoutBudget, FatPostsMeetTheBudgetOrdinaryPostsDoNot) {
    // 5 sessions × ~1.1 MB: the first fat post fits the 8 MiB, the second does not.
    call(&OrvaneServer::handle_text_message, *ann.session, fat_post());
    call(&OrvaneServer::handle_text_message, *ann.session, fat_post());
    EXPECT_EQ(posts_by(ann), 1);
    // The refused one reached nobody.
    const auto seen = decode_all<TextMessageBroadcast>(frames_before_pong(*listeners[0].client),
                                                       MessageType::TextMessageBroadcast);
    EXPECT_EQ(seen.size(), 1u);

    // What is left of ann's budget still carries her small posts; bob's own
    // budget carries his whole message burst of ordinary posts.
    call(&OrvaneServer::handle_text_message, *ann.session, ordinary_post());
    EXPECT_EQ(posts_by(ann), 2);
    for (int i = 0; i < 10; ++i) call(&OrvaneServer::handle_text_message, *bob.session, ordinary_post());
    EXPECT_EQ(posts_by(bob), 10);
    drain_all();
}

}  // namespace
}  // namespace orvane::server::test
