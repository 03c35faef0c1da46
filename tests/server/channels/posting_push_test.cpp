// Who gets a push after a channel post, through a provider that records what
// it is handed: one row per decision.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/protocol/channel_records.h"
#include "server/auth/role_manager.h"
#include "server/channels/channel_manager.h"
#include "server/channels/message_store.h"
#include "server/integrations/push_provider.h"
#include "tests/support/live_server.h"
#include "tests/support/recording_push.h"

namespace orvane::server::test {
namespace {

using orvane::test::RecordingPush;

// Builds a live server whose push provider is a RecordingPush that appends to the fixture's pushes
// vector, then a text channel, club, with six members, two stored mute modes and three posts for
// cases to reference: gina's, the author's own, and a row inserted by SQL with a webhook name.
// DecisionTable sends one post per case from the author's session through handle_text_message and
// compares the recorded pushes, in order, with the case's recipients and bodies. Carol holds a
// connection and so counts as online, dave has an account but no membership, and every case runs
// in the same fixture, so each clears pushes before it posts.
class PostingPushTest : public LiveServer {
public:
    void SetUp() override {
        // The limit goes into the config before LiveServer::SetUp, so it is already set when the
        // server is set up; thirteen posts come from one session in quick succession.
        server.config.rl_message = {1000, 1000};  // the table posts faster than members may
        LiveServer::SetUp();
        // Swapped in after SetUp; the recorder writes into the pushes member, which lives as long
        // as the fixture.
        server.push = std::make_unique<RecordingPush>(pushes);
        author = member("author");
        online = member("carol");  // second connection, same address
        ASSERT_NE(author.session, nullptr);
        ASSERT_NE(online.session, nullptr);
        club = channel("club", ChannelType::Text, true);
        ASSERT_NE(club, 0u);
        // Only the author's session joins the channel, so carol's online state comes from her
        // connection and not from a join.
        server.channels->session_join(*author.session, club);
        for (const char* name : {"author", "bob", "carol", "erin", "frank", "gina"})
            server.channels->add_channel_member(club, account(name));
        account("dave");  // no member: cannot see the club
        // Erin's mode 'all' yields no push for a mention, while frank's 'mentions_only' yields
        // one, as the table's two rows expect.
        mode("erin", "all");
        mode("frank", "mentions_only");
        gina_post = post_as("gina", "gina's");
        own_post = post_as("author", "mine");
        // Inserted with the author's user id and a webhook name, so the "webhook post" case checks
        // that referencing this row pushes to nobody.
        exec("INSERT INTO messages (channel_id, user_id, content, timestamp, webhook_name) VALUES (" +
             std::to_string(club) + ", " + std::to_string(id("author")) + ", 'hook', 1, 'ci-bot')");
        // max(id) straight after the insert is that webhook row's id.
        hook_post = static_cast<uint64_t>(scalar(*server.db, "SELECT max(id) FROM messages"));
    }
    // account() returns the id, so id() and account() are interchangeable here.
    uint32_t id(const std::string& name) { return account(name); }
    void mode(const std::string& name, const std::string& m) {
        exec("INSERT INTO user_channel_mutes (user_id, channel_id, mode, updated_at) VALUES (" +
             std::to_string(id(name)) + ", " + std::to_string(club) + ", '" + m + "', 1)");
    }
    uint64_t post_as(const std::string& name, const std::string& content) {
        // Stored directly, bypassing the handler, with timestamp 1 and every other option zero or
        // empty.
        return server.messages->store_message(club, id(name), content, 1, 0, 0, 0, "");
    }

    std::vector<PushNotification> pushes;
    Peer author;
    Peer online;
    uint32_t club = 0;
    uint64_t gina_post = 0, own_post = 0, hook_post = 0;
};

struct PushCase {
    const char* name;
    std::string content;
    bool silent;
    // Order matters: the recorded pushes are compared index by index.
    std::vector<std::pair<std::string, std::string>> expected;  // recipient, body
    bool reply_to_gina = false;
};

TEST_F(PostingPushTest, DecisionTable) {
    // ">>" followed by an id is how a post references another; gina's post gives the "replied"
    // body.
    const std::string ref_gina = ">>" + std::to_string(gina_post);
    const std::string mentioned = "author mentioned you";
    const std::string replied = "author replied to your post";
    const std::vector<PushCase> cases = {
        {"offline and mentioned", "hi @bob", false, {{"bob", mentioned}}},
        {"online", "hi @carol", false, {}},
        {"without access", "hi @dave", false, {}},
        {"mode all", "hi @erin", false, {}},
        {"mode mentions_only", "hi @frank", false, {{"frank", mentioned}}},
        {"the author itself", "note to @author", false, {}},
        {"referenced post's author", "see " + ref_gina, false, {{"gina", replied}}},
        {"webhook post", "see >>" + std::to_string(hook_post), false, {}},
        {"own post", "see >>" + std::to_string(own_post), false, {}},
        {"mentioned and referenced", "@gina see " + ref_gina, false, {{"gina", mentioned}}},
        {"two in order", "@frank @bob", false, {{"frank", mentioned}, {"bob", mentioned}}},
        {"silent", "@bob see " + ref_gina, true, {}},
        {"a reply alone", "answer", false, {}, true},
    };
    // The "mentioned and referenced" row shows gina gets one push, with the mention body, not two.
    for (const PushCase& c : cases) {
        SCOPED_TRACE(c.name);
        pushes.clear();
        TextMessageSend m;
        m.channel_id = club;
        m.content = c.content;
        m.silent = c.silent;
        if (c.reply_to_gina) m.reply_to_id = gina_post;
        // Counted before posting so each case can prove exactly one new row, silent or not.
        const int64_t before = scalar(*server.db, "SELECT count(*) FROM messages");
        call(&OrvaneServer::handle_text_message, *author.session, m);
        // A silent post is still stored and broadcast (and its webhooks run).
        ASSERT_EQ(scalar(*server.db, "SELECT count(*) FROM messages"), before + 1);
        // The newest row is this case's post, whose id every push must carry in its data.
        const uint64_t message_id = static_cast<uint64_t>(scalar(*server.db, "SELECT max(id) FROM messages"));
        // ASSERT, not EXPECT, so the loop below never indexes past either vector.
        ASSERT_EQ(pushes.size(), c.expected.size());
        for (size_t i = 0; i < pushes.size(); ++i) {
            const PushNotification& p = pushes[i];
            EXPECT_EQ(p.user_id, id(c.expected[i].first));
            EXPECT_EQ(p.body, c.expected[i].second);
            EXPECT_EQ(p.title, "#club");
            EXPECT_EQ(p.category, "mention");
            EXPECT_EQ(p.channel_id, club);
            EXPECT_EQ(p.badge, 1u);
            EXPECT_EQ(p.data.at("channel_id"), std::to_string(club));
            EXPECT_EQ(p.data.at("message_id"), std::to_string(message_id));
        }
    }
}

}  // namespace
}  // namespace orvane::server::test
