// Creating, listing and deleting webhooks on the in-process server: the
// refusals in order, what each kind of row keeps, who is answered, and the
// audit rows.
#include <gtest/gtest.h>

#include <string>

#include "common/crypto/hash.h"
#include "common/protocol/webhook_records.h"
#include "server/auth/permissions.h"
#include "server/core/rate_limiter.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

using namespace orvane::test;

// The rights handed to "boss" in SetUp: managing webhooks plus reading history and sending
// messages.
constexpr uint64_t MANAGER_BITS = MANAGE_WEBHOOKS | READ_HISTORY | SEND_MESSAGES;

// Every test starts with a connected moderator "boss" holding MANAGER_BITS and a channel named
// "room", both made before the test body runs.
class WebhookManagement : public LiveServer {
public:
    void SetUp() override {
        LiveServer::SetUp();
        boss = moderator("boss", MANAGER_BITS);
        // A fatal failure in SetUp keeps the test body from running with a null session.
        ASSERT_NE(boss.session, nullptr);
        room = channel("room");
    }
    // Calls the create handler directly, skipping dispatch, then reads the reply sent to that
    // peer's own client. An empty url asks for an incoming webhook, and a URL asks for an outgoing
    // one.
    WebhookCreateResponse create(Peer& who, uint32_t channel_id, const std::string& name, const std::string& url = "") {
        call(&OrvaneServer::handle_webhook_create, *who.session, WebhookCreateRequest{channel_id, name, url});
        return next_record<WebhookCreateResponse>(*who.client, MessageType::WebhookCreateResponse);
    }
    // The columns text is pasted into the SQL, so callers pass one joined expression such as "a ||
    // '|' || b" and get back a single string.
    std::string row(uint32_t id, const std::string& columns) {
        return text(*server.db, "SELECT " + columns + " FROM webhooks WHERE id = " + std::to_string(id));
    }
    // Joins the expression over every audit_log row in id order with '|', so a whole log compares
    // as one string.
    std::string audit(const std::string& columns) {
        return text(*server.db, "SELECT group_concat(" + columns + ", '|') FROM (SELECT * FROM audit_log ORDER BY id)");
    }

    Peer boss;
    uint32_t room = 0;
};

// The first case has no right, an unknown channel, an empty name and an ftp URL, yet gets only the
// permission refusal, so that check comes before every other. A hidden private channel with a good
// URL gets the same refusal as an unknown one.
TEST_F(WebhookManagement, CreateRefusalsInOrder) {
    Peer plain = member("pat");
    const uint32_t voice = channel("voice", ChannelType::Voice);
    const uint32_t sealed = channel("sealed", ChannelType::Text, true, true);
    const uint32_t hidden = channel("hidden", ChannelType::Text, true);
    const uint32_t forum = channel("forum", ChannelType::Forum);
    const std::string perm = "You don't have permission to manage webhooks";
    const std::string name = "Webhook name must be 1-32 characters";
    const std::string chan = "Webhooks need a text channel (not voice or encrypted)";
    const std::string url = "The URL must be a valid http:// or https:// URL";
    const struct {
        const char* what;
        Peer* who;
        uint32_t channel;
        std::string name;
        std::string url;
        std::string refusal;  // empty: created
    } cases[] = {
        {"no right, bad everything else", &plain, 999, "", "ftp://x", perm},
        {"empty name", &boss, room, "", "", name},
        {"33-byte name", &boss, room, std::string(33, 'n'), "", name},
        {"voice", &boss, voice, "v", "", chan},
        {"encrypted", &boss, sealed, "e", "", chan},
        {"unknown channel", &boss, 999, "u", "", chan},
        {"unseen private channel", &boss, hidden, "p", "https://example.com/h", chan},
        {"ftp scheme", &boss, room, "f", "ftp://example.com/h", url},
        {"no scheme", &boss, room, "f", "example.com/hook", url},
        {"32-byte name, forum", &boss, forum, std::string(32, 'n'), "", ""},
        {"http outgoing", &boss, room, "out", "http://example.com/h", ""},
    };
    // Each case checks message and success together. Every refused case must also carry no token
    // and a zero webhook id.
    for (const auto& c : cases) {
        const WebhookCreateResponse r = create(*c.who, c.channel, c.name, c.url);
        EXPECT_EQ(r.message, c.refusal) << c.what;
        EXPECT_EQ(r.success, c.refusal.empty()) << c.what;
        if (!c.refusal.empty()) {
            EXPECT_TRUE(r.token.empty()) << c.what;
            EXPECT_EQ(r.webhook.id, 0u) << c.what;
        }
    }
    // Only the two successful cases, a 32-byte name in a forum and an http outgoing hook, leave a
    // row and an audit entry, so no refusal writes anything.
    EXPECT_EQ(scalar(*server.db, "SELECT count(*) FROM webhooks"), 2);
    EXPECT_EQ(scalar(*server.db, "SELECT count(*) FROM audit_log WHERE action LIKE 'webhook%'"), 2);
}

TEST_F(WebhookManagement, IncomingKeepsTheHashOutgoingTheSecret) {
    const WebhookCreateResponse in = create(boss, room, "Deploy");
    const WebhookCreateResponse out = create(boss, room, "Ship", "https://hooks.example.com/p/SECRET?k=v");
    ASSERT_TRUE(in.success);
    ASSERT_TRUE(out.success);
    for (const auto* r : {&in, &out}) {
        // Both kinds get a token of 64 lowercase hex characters.
        EXPECT_EQ(r->token.size(), 64u);
        EXPECT_EQ(r->token.find_first_not_of("0123456789abcdef"), std::string::npos) << r->token;
    }
    EXPECT_NE(in.token, out.token);
    // In SQLite, NULL || text is NULL, so a match here also shows that the incoming row keeps its
    // secret and url as empty strings rather than NULL. The stored hash is the SHA-256 hex of the
    // token.
    EXPECT_EQ(row(in.webhook.id, "token_hash || '|' || secret || '|' || url"), crypto::sha256_hex(in.token) + "||");
    // The outgoing row keeps the token itself as the secret and leaves token_hash empty.
    EXPECT_EQ(row(out.webhook.id, "token_hash || '|' || secret || '|' || url"),
              "|" + out.token + "|https://hooks.example.com/p/SECRET?k=v");

    const WebhookInfo& info = out.webhook;
    EXPECT_EQ(info.channel_id, room);
    EXPECT_EQ(info.name, "Ship");
    EXPECT_EQ(info.created_by, boss.session->user_id);
    EXPECT_EQ(info.created_by_name, "boss");
    // The created_at returned to the caller is the same value stored in the row.
    EXPECT_EQ(static_cast<int64_t>(info.created_at), scalar(*server.db, "SELECT created_at FROM webhooks WHERE id = " +
                                                                            std::to_string(info.id)));
    EXPECT_EQ(info.url, "https://hooks.example.com/p/SECRET?k=v");

    // The URL's path and query never reach the audit log.
    EXPECT_EQ(audit("action || ',' || target_type || ',' || target_id || ',' || target_name"),
              "webhook_create,webhook," + std::to_string(in.webhook.id) + ",Deploy|webhook_create_outgoing,webhook," +
                  std::to_string(out.webhook.id) + ",Ship -> https://hooks.example.com");
}

TEST_F(WebhookManagement, ListAndDeleteAnswerManagersOnly) {
    const WebhookCreateResponse in = create(boss, room, "Deploy");
    const WebhookCreateResponse out = create(boss, room, "Ship", "https://example.com/h");
    // A stored last_status of -1 comes back in the list as 0xFFFFFFFF, the same bits read as
    // unsigned 32-bit.
    exec("UPDATE webhooks SET last_status = -1, failures = 3 WHERE id = " + std::to_string(out.webhook.id));
    // 4242 names no user, so the list shows an empty creator name instead of failing.
    exec("UPDATE webhooks SET created_by = 4242 WHERE id = " + std::to_string(in.webhook.id));

    // Through dispatch: neither request answers a member without the right.
    Peer plain = member("pat");
    ASSERT_TRUE(send_empty(*plain.client, MessageType::WebhookListRequest));
    ASSERT_TRUE(send_record(*plain.client, MessageType::WebhookDeleteRequest, WebhookDeleteRequest{in.webhook.id}));
    // Nothing arrives for either request before the pong. The unchanged row count shows the delete
    // was not carried out.
    EXPECT_EQ(types_of(frames_before_pong(*plain.client)), std::vector<uint16_t>{});
    EXPECT_EQ(scalar(*server.db, "SELECT count(*) FROM webhooks"), 2);

    ASSERT_TRUE(send_empty(*boss.client, MessageType::WebhookListRequest));
    const auto list = next_record<WebhookListResponse>(*boss.client, MessageType::WebhookListResponse);
    ASSERT_EQ(list.webhooks.size(), 2u);
    // The list puts the earlier-created webhook first.
    EXPECT_EQ(list.webhooks[0].id, in.webhook.id);
    EXPECT_EQ(list.webhooks[0].created_by_name, "");  // its creator is gone
    EXPECT_EQ(list.webhooks[1].last_status, 0xFFFFFFFFu);
    EXPECT_EQ(list.webhooks[1].failures, 3u);
    EXPECT_EQ(list.webhooks[1].url, "https://example.com/h");
    // The test server runs no listener, so the list reports it stopped with port 0.
    EXPECT_FALSE(list.listener_running);
    EXPECT_EQ(list.listener_port, 0u);

    // An unknown id is audited and answered with the list too.
    for (uint32_t id : {in.webhook.id, 999u}) {
        ASSERT_TRUE(send_record(*boss.client, MessageType::WebhookDeleteRequest, WebhookDeleteRequest{id}));
        const auto after = next_record<WebhookListResponse>(*boss.client, MessageType::WebhookListResponse);
        ASSERT_EQ(after.webhooks.size(), 1u);
        EXPECT_EQ(after.webhooks[0].id, out.webhook.id);
    }
    // Delete audit rows carry the id and the actor but an empty target name, even for the webhook
    // that existed and was called "Deploy".
    EXPECT_EQ(text(*server.db, "SELECT group_concat(target_id || ':' || target_name || ':' || actor_name, '|') FROM "
                               "(SELECT * FROM audit_log WHERE action = 'webhook_delete' ORDER BY id)"),
              std::to_string(in.webhook.id) + "::boss|999::boss");
}

TEST_F(WebhookManagement, ChangesShareTheModerationBucket) {
    const auto now = RateLimiter::Clock::now();
    // The limiter's clock always returns the same instant, so no time passes between the changes
    // below.
    server.rate_limiter = std::make_unique<RateLimiter>([now] { return now; });
    // With this config and the frozen clock, two changes pass and the third is refused.
    server.rate_limiter->set_config(Rate::Moderation, {1, 2});
    const WebhookCreateResponse made = create(boss, room, "one");
    ASSERT_TRUE(made.success);
    EXPECT_EQ(create(boss, room, "", "").message, "Webhook name must be 1-32 characters");  // spends nothing
    // This succeeds because the refused create above spent nothing, so it is only the second
    // change.
    EXPECT_TRUE(create(boss, room, "two").success);
    EXPECT_EQ(create(boss, room, "three").message, "Too many changes. Please wait.");

    // A refused delete deletes nothing and still answers with the list.
    call(&OrvaneServer::handle_webhook_delete, *boss.session, WebhookDeleteRequest{made.webhook.id});
    EXPECT_EQ(next_record<WebhookListResponse>(*boss.client, MessageType::WebhookListResponse).webhooks.size(), 2u);
    // The count stays at the two creates, so a delete refused by the limit writes no audit row.
    // This differs from the delete of an unknown id in the previous test, which was audited.
    EXPECT_EQ(scalar(*server.db, "SELECT count(*) FROM audit_log WHERE action LIKE 'webhook%'"), 2);
}

}  // namespace
}  // namespace orvane::server::test
