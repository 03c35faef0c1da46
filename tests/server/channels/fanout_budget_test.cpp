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

    // A file `uploader` may attach, with a stored thumbnail of `thumbnail_bytes`.
    uint64_t upload(uint32_t uploader, std::size_t thumbnail_bytes) {
        exec("INSERT INTO media (filename, stored_path, mime_type, size_bytes, uploader_id, uploaded_at, thumbnail) "
             "VALUES ('a.png', 'x', 'image/png', 3, " + std::to_string(uploader) + ", 1, zeroblob(" +
             std::to_string(thumbnail_bytes) + "))");
        return static_cast<uint64_t>(scalar(*server.db, "SELECT max(id) FROM media"));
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

// A short text naming files: the broadcast carries each file's stored
// thumbnail to every session, so the budget is charged for them, and ten such
// posts at a budget of 40,000 bytes stop once it is spent, as fat texts do.
TEST_F(FanoutBudget, ThumbnailsAreChargedAsTheBroadcastCarriesThem) {
    server.rate_limiter->set_config(Rate::FanoutBytes, {1e-6, 40000});
    struct Case {
        const char* what;
        int attachments;
        std::size_t thumbnail_bytes;
        int64_t posted;  // of 10
    };
    const Case cases[] = {
        {"text only", 0, 0, 10},
        {"one 1 MiB thumbnail", 1, 1 << 20, 1},
        {"two 1 MiB thumbnails", 2, 1 << 20, 1},
        {"two 4 KiB thumbnails", 2, 4096, 1},
    };
    int fresh = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A member of her own on ann's session: a full budget, the same 5 receivers.
        const std::string name = "poster" + std::to_string(++fresh);
        const uint32_t user = account(name);
        log_in(ann.session->id, user, name);
        TextMessageSend m;
        m.channel_id = GENERAL;
        m.content = "see the two files attached to this post";
        for (int i = 0; i < c.attachments; ++i) m.attachment_ids.push_back(upload(user, c.thumbnail_bytes));
        // Ten posts are the message bucket's burst: only the byte budget refuses.
        for (int i = 0; i < 10; ++i) call(&OrvaneServer::handle_text_message, *ann.session, m);
        EXPECT_EQ(posts_by(ann), c.posted);
        const auto seen = decode_all<TextMessageBroadcast>(frames_before_pong(*listeners[0].client),
                                                           MessageType::TextMessageBroadcast);
        EXPECT_EQ(static_cast<int64_t>(seen.size()), c.posted);
        drain_all();
    }
}

}  // namespace
}  // namespace orvane::server::test
