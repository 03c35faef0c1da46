// Outgoing webhooks on the in-process server with a real HTTP receiver on
// 127.0.0.1: what is posted and signed, how results are recorded, and that
// nothing leaves before the post's commit.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/crypto/hash.h"
#include "common/protocol/channel_records.h"
#include "common/protocol/webhook_records.h"
#include "common/work_pool.h"
#include "server/auth/permissions.h"
#include "server/auth/role_manager.h"
#include "server/db/pass_transaction.h"
#include "server/integrations/outgoing_webhooks.h"
#include "tests/support/http_test_server.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

// Builds a reply that sets only the status code and leaves every other field at its default.
HttpTestServer::Reply answer(int status) {
    HttpTestServer::Reply r;
    r.status = status;
    return r;
}

using namespace orvane::test;

class OutgoingWebhooks : public LiveServer {
public:
    // curl's global setup runs once for the suite, before any delivery in any test.
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    void SetUp() override {
        LiveServer::SetUp();
        // Without this flag the loopback receiver counts as a private target and is refused, as
        // PrivateTargetsAndAFullPoolRecordMinusOne shows by turning it off.
        server.config.outgoing_webhook_allow_private = true;  // the receiver is on loopback
        boss = moderator("boss", MANAGE_WEBHOOKS | READ_HISTORY | SEND_MESSAGES);
        ASSERT_NE(boss.session, nullptr);
        room = channel("room");
        // SQLite turns a commit into a rollback when the commit hook returns nonzero. Setting
        // `refuse` therefore makes the next commit on the server's connection fail.
        sqlite3_commit_hook(server.db->handle(), &OutgoingWebhooks::on_commit, this);
    }
    // Removing the hook keeps the connection from calling into this fixture after it is destroyed.
    void TearDown() override { sqlite3_commit_hook(server.db->handle(), nullptr, nullptr); }
    static int on_commit(void* self) { return static_cast<OutgoingWebhooks*>(self)->refuse ? 1 : 0; }

    // A channel_id of 0 means the fixture's room. An empty target gives an empty URL, which is the
    // "incoming" hook that gets no posts.
    WebhookCreateResponse create(const std::string& name, const std::string& target, uint32_t channel_id = 0) {
        call(&OrvaneServer::handle_webhook_create, *boss.session,
             WebhookCreateRequest{channel_id ? channel_id : room, name, target.empty() ? "" : receiver.url(target)});
        auto r = next_record<WebhookCreateResponse>(*boss.client, MessageType::WebhookCreateResponse);
        EXPECT_TRUE(r.success) << r.message;
        return r;
    }
    // Runs passes until every POST has been recorded.
    void settle_hooks() {
        // The 2000-pass bound makes a stuck delivery fail the later checks instead of hanging the
        // test.
        for (int i = 0; i < 2000 && server.webhook_pool->in_flight() > 0; ++i) server.run_pass();
    }
    std::string row(uint32_t id) {
        // Reads back as "status/failures", for example "500/1" after one failed delivery.
        return text(*server.db,
                    "SELECT last_status || '/' || failures FROM webhooks WHERE id = " + std::to_string(id));
    }
    void fire(const std::string& content = "hi") {
        // Message id 42, author 7 "alice", timestamp 123 and no attachments are the values the
        // expected bodies repeat.
        integrations::fire_outgoing_webhooks(server, room, 42, 7, "alice", content, 123, 0);
    }

    HttpTestServer receiver;
    Peer boss;
    uint32_t room = 0;
    bool refuse = false;
};

TEST_F(OutgoingWebhooks, EachWebhookGetsItsOwnSignedPost) {
    receiver.reply("/b", answer(500));
    const WebhookCreateResponse a = create("A", "/a");
    const WebhookCreateResponse b = create("B", "/b");
    const WebhookCreateResponse c = create("C", "/c");
    receiver.reply("/a", answer(200));
    receiver.reply("/c", answer(204));
    create("incoming", "");                      // not posted to
    create("elsewhere", "/x", GENERAL_CHANNEL_ID);  // another channel's

    const int64_t before = now_ms();
    // Stdout is captured so the log line for the 500 delivery can be checked.
    testing::internal::CaptureStdout();
    // The content mixes a UTF-8 é with quotes: the é must pass unchanged and the quotes must be
    // escaped.
    fire("h\xc3\xa9 \"q\"");
    settle_hooks();
    const std::string out = testing::internal::GetCapturedStdout();

    const auto requests = receiver.requests();
    // Exactly three requests arrive. The hook with no URL and the one in the general channel get
    // nothing.
    ASSERT_EQ(requests.size(), 3u);
    const std::pair<const WebhookCreateResponse*, std::string> hooks[] = {{&a, "/a"}, {&b, "/b"}, {&c, "/c"}};
    for (const auto& [hook, target] : hooks) {
        SCOPED_TRACE(target);
        const HttpTestServer::Request* req = nullptr;
        for (const auto& r : requests)
            if (r.target == target) req = &r;
        ASSERT_NE(req, nullptr);
        EXPECT_EQ(req->method, "POST");
        EXPECT_EQ(req->body, R"({"event":"message_create","webhook_id":)" + std::to_string(hook->webhook.id) +
                                 R"(,"channel_id":)" + std::to_string(room) +
                                 R"(,"channel_name":"room","message_id":42,"author_id":7,"author":"alice",)"
                                 "\"content\":\"h\xc3\xa9 \\\"q\\\"\",\"timestamp\":123,\"attachments\":0}");
        const std::string stamp = req->header("X-Mivra-Timestamp");
        // The stamp is at least the time read before firing, so it cannot be the message's
        // timestamp of 123.
        EXPECT_GE(std::stoll(stamp), before);  // the firing time, not the message's
        EXPECT_EQ(req->header("X-Mivra-Signature"),
                  "sha256=" + crypto::hmac_sha256_hex(hook->token, stamp + "." + req->body));
        EXPECT_EQ(req->header("X-Mivra-Event"), "message_create");
        EXPECT_EQ(req->header("Content-Type"), "application/json");
        // The four lines in order.
        const auto at = [&](const char* name) { return req->head.find(name); };
        EXPECT_LT(at("Content-Type:"), at("X-Mivra-Event:"));
        EXPECT_LT(at("X-Mivra-Event:"), at("X-Mivra-Timestamp:"));
        EXPECT_LT(at("X-Mivra-Timestamp:"), at("X-Mivra-Signature:"));
    }
    // A 204 counts as success just like a 200, leaving failures at 0.
    EXPECT_EQ(row(a.webhook.id), "200/0");
    EXPECT_EQ(row(b.webhook.id), "500/1");
    EXPECT_EQ(row(c.webhook.id), "204/0");
    EXPECT_NE(out.find("[Webhook] Outgoing webhook #" + std::to_string(b.webhook.id) + " delivery failed (status 500)"),
              std::string::npos)
        << out;
}

TEST_F(OutgoingWebhooks, FiftyFailuresStopTheDeliveriesAndASuccessResets) {
    const WebhookCreateResponse hook = create("A", "/a");
    const std::string id = std::to_string(hook.webhook.id);
    receiver.reply("/a", answer(200));
    // Seeding 49 failures directly skips 49 real deliveries. One success then brings the row to
    // 200/0.
    exec("UPDATE webhooks SET failures = 49, last_status = 500 WHERE id = " + id);
    fire();
    settle_hooks();
    EXPECT_EQ(row(hook.webhook.id), "200/0");

    // At fifty failures the webhook is skipped. The receiver still holds only the earlier request,
    // and the seeded row is unchanged.
    exec("UPDATE webhooks SET failures = 50, last_status = 500 WHERE id = " + id);
    fire();
    settle_hooks();
    EXPECT_EQ(receiver.requests().size(), 1u);
    EXPECT_EQ(row(hook.webhook.id), "500/50");
}

TEST_F(OutgoingWebhooks, PrivateTargetsAndAFullPoolRecordMinusOne) {
    const WebhookCreateResponse hook = create("A", "/a");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The flag is turned off after the hook exists, so the refusal comes at fire time, not at
    // create.
    server.config.outgoing_webhook_allow_private = false;
    fire();
    settle_hooks();
    EXPECT_EQ(row(hook.webhook.id), "-1/1");
    EXPECT_EQ(receiver.connections(), 0);

    // A pool at its bound refuses: recorded at once, no pass needed.
    server.webhook_pool = std::make_unique<WorkPool>(1, 0);
    fire();
    EXPECT_EQ(row(hook.webhook.id), "-1/2");
    // Stderr is released and its content discarded.
    testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("delivery failed (status -1)"), std::string::npos) << out;
    EXPECT_EQ(receiver.connections(), 0);
}

TEST_F(OutgoingWebhooks, NothingLeavesBeforeThePostCommits) {
    const WebhookCreateResponse hook = create("A", "/a");
    receiver.reply("/a", answer(200));
    Peer author = member("ann");
    ASSERT_NE(author.session, nullptr);
    server.channels->session_join(*author.session, room);
    TextMessageSend m;
    m.channel_id = room;
    m.content = "lost";
    {
        testing::internal::CaptureStderr();
        // With `refuse` set, this pass's commit fails and rolls back the message written inside
        // it.
        PassTransaction pass(*server.db, *server.connections);
        refuse = true;
        call(&OrvaneServer::handle_text_message, *author.session, m);
        // Nothing is queued while the pass is still open; deliveries wait for the commit.
        EXPECT_EQ(server.webhook_pool->in_flight(), 0u);
        EXPECT_FALSE(pass.commit());
        refuse = false;
        testing::internal::GetCapturedStderr();
    }
    // After the failed commit no delivery was queued, and the rolled-back message row is gone.
    EXPECT_EQ(server.webhook_pool->in_flight(), 0u);
    EXPECT_EQ(scalar(*server.db, "SELECT count(*) FROM messages WHERE content = 'lost'"), 0);

    m.content = "kept";
    {
        PassTransaction pass(*server.db, *server.connections);
        call(&OrvaneServer::handle_text_message, *author.session, m);
        EXPECT_EQ(server.webhook_pool->in_flight(), 0u);
        EXPECT_TRUE(pass.commit());
        // Only the successful commit queues the one delivery for the kept post.
        EXPECT_EQ(server.webhook_pool->in_flight(), 1u);
    }
    settle_hooks();
    const auto requests = receiver.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].body.find(R"("content":"kept")"), std::string::npos);
    EXPECT_EQ(row(hook.webhook.id), "200/0");
}

TEST_F(OutgoingWebhooks, ScheduledPostFiresAfterItsCommit) {
    create("A", "/a");
    receiver.reply("/a", answer(200));
    const uint32_t writer = account("wren");
    server.roles->assign_role(writer, ADMIN_ROLE_ID, 0);
    exec("INSERT INTO scheduled_messages (channel_id, user_id, content, send_at, created_at) VALUES (" +
         std::to_string(room) + ", " + std::to_string(writer) + ", 'later', 1, 1)");
    {
        PassTransaction pass(*server.db, *server.connections);
        testing::internal::CaptureStdout();
        // Stdout from the sweep is captured and discarded.
        server.sweep_scheduled_messages();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(server.webhook_pool->in_flight(), 0u);
    }  // the pass's closing commit
    // The pass's closing commit is what queues the delivery for the swept post.
    EXPECT_EQ(server.webhook_pool->in_flight(), 1u);
    settle_hooks();
    const auto requests = receiver.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The author in the body is the scheduling account's name, wren.
    EXPECT_NE(requests[0].body.find(R"("author":"wren","content":"later")"), std::string::npos) << requests[0].body;
}

}  // namespace
}  // namespace orvane::server::test
