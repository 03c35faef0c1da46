// One incoming delivery on the in-process server: the checks in order with
// their statuses, what is stored and broadcast, the system account, and the
// answer held until the pass's commit (a refused commit answers 500 and
// shows nobody the post).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <string>
#include <thread>

#include "common/crypto/hash.h"
#include "common/protocol/shared_records.h"
#include "server/core/rate_limiter.h"
#include "server/integrations/webhook_listener.h"
#include "server/integrations/webhook_server.h"
#include "tests/support/live_server.h"
#include "tests/support/raw_http_client.h"

namespace orvane::server::test {
namespace {

using namespace orvane::test;
using Result = WebhookListener::Result;

// Each test starts with member "ann" joined to "room", so her client receives every broadcast made
// to that channel; `reader` and `room` are what the tests read back.
class WebhookDelivery : public LiveServer {
public:
    void SetUp() override {
        LiveServer::SetUp();
        reader = member("ann");
        ASSERT_NE(reader.session, nullptr);
        room = channel("room");
        server.channels->session_join(*reader.session, room);
    }

    // An incoming webhook of `channel_id` whose token is "tok<id>".
    uint32_t hook(uint32_t channel_id, const std::string& name = "Deploy", const std::string& url = "") {
        // The row goes in with an empty token_hash because the token is built from the id, which
        // is known only after the insert. `name` and `url` are pasted into the SQL text as they
        // are, so neither may hold a single quote.
        exec("INSERT INTO webhooks (channel_id, name, token_hash, created_by, created_at, url) VALUES (" +
             std::to_string(channel_id) + ", '" + name + "', '', 1, 1, '" + url + "')");
        // Taken as the id of the row just inserted; the UPDATE below then stores the SHA-256 hex
        // of "tok<id>", which is what `token(id)` sends.
        const auto id = static_cast<uint32_t>(scalar(*server.db, "SELECT max(id) FROM webhooks"));
        exec("UPDATE webhooks SET token_hash = '" + crypto::sha256_hex(token(id)) + "' WHERE id = " +
             std::to_string(id));
        return id;
    }
    static std::string token(uint32_t id) { return "tok" + std::to_string(id); }
    Result deliver(uint32_t id, const std::string& content, const std::string& username = "",
                   const std::string& tok = "") {
        // An empty `tok` means the webhook's right token, so an empty token can never be sent
        // through this helper; cases that want a wrong one pass text such as "nope".
        return integrations::handle_webhook_delivery(server, {id, tok.empty() ? token(id) : tok, content, username});
    }
    // Counts every stored message, webhook or not, so a refused delivery shows up as no change.
    int64_t messages() { return scalar(*server.db, "SELECT count(*) FROM messages"); }

    Peer reader;
    uint32_t room = 0;
};

// Each refused case passes the checks before it, so their statuses pin the order. For example,
// 5000 spaces is both blank and over 4000 bytes and is answered "content is empty", so blankness
// is checked before length. An outgoing webhook (one with a url) is answered like an unknown id.
TEST_F(WebhookDelivery, ChecksInOrder) {
    const uint32_t outgoing = hook(room, "Out", "https://example.com/hook");
    const uint32_t secret_room = channel("secret", ChannelType::Text, true, true);
    const struct {
        const char* name;
        uint32_t id;  // 0: a fresh incoming webhook of the room
        std::string token;
        std::string content;
        Result want;
    } cases[] = {
        {"outgoing webhook's id", outgoing, token(outgoing), "hi", {404, "unknown webhook"}},
        {"no such webhook", 999, token(999), "hi", {404, "unknown webhook"}},
        {"wrong token", 0, "nope", "hi", {401, "invalid token"}},
        {"empty", 0, "", "", {400, "content is empty"}},
        {"white space only", 0, "", " \t\n\v\f\r", {400, "content is empty"}},
        {"5000 spaces: empty first", 0, "", std::string(5000, ' '), {400, "content is empty"}},
        {"4001 bytes", 0, "", std::string(4001, 'a'), {400, "content is longer than 4000 bytes"}},
        {"encrypted channel", hook(secret_room), "", "hi", {404, "channel no longer exists"}},
        {"deleted channel", hook(4242), "", "hi", {404, "channel no longer exists"}},
        {"4000 bytes", 0, "", std::string(4000, 'a'), {204, ""}},
    };
    for (const auto& c : cases) {
        // Cases without an id get a fresh webhook each, so every case spends from its own rate
        // bucket and earlier cases cannot cause a 429.
        const uint32_t id = c.id ? c.id : hook(room);
        EXPECT_EQ(deliver(id, c.content, "", c.token), c.want) << c.name;
    }
    // Only the last case, exactly 4000 bytes, is stored; no refusal stores anything.
    EXPECT_EQ(messages(), 1);
}

TEST_F(WebhookDelivery, RateLimitIsSpentOnlyByTheRightToken) {
    // Time stands still, so no token comes back however slow the run.
    const auto now = RateLimiter::Clock::now();
    // The clock always returns the same instant, so the bucket never refills during the test.
    server.rate_limiter = std::make_unique<RateLimiter>([now] { return now; });
    server.rate_limiter->set_config(Rate::Webhook, {1, 5});
    const uint32_t id = hook(room);
    // These eight wrong-token posts spend nothing: all five right-token posts after them still
    // pass.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(deliver(id, "x", "", "wrong").status, 401);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(deliver(id, "post " + std::to_string(i)).status, 204) << i;
    // Five deliveries passed, so the sixth from the same webhook is refused.
    EXPECT_EQ(deliver(id, "sixth"), (Result{429, "rate limited"}));
    EXPECT_EQ(deliver(hook(room), "another webhook's bucket").status, 204);
    // Five from the first webhook plus one from the second give six.
    EXPECT_EQ(messages(), 6);
}

TEST_F(WebhookDelivery, StoredAndBroadcastUnderTheSystemAccount) {
    const uint32_t id = hook(room, "Deploy");
    // A 40-byte username is cut to 32 bytes as the sender name; the second delivery has no
    // username, so the webhook's own name "Deploy" is used.
    ASSERT_EQ(deliver(id, "built", std::string(40, 'n')).status, 204);
    ASSERT_EQ(deliver(id, "again").status, 204);

    const auto seen = decode_all<TextMessageBroadcast>(frames_before_pong(*reader.client),
                                                       MessageType::TextMessageBroadcast);
    ASSERT_EQ(seen.size(), 2u);
    // The system account is made on the first delivery and kept on the server; every broadcast and
    // row below carries its id.
    const uint32_t account = server.webhook_user_id;
    ASSERT_NE(account, 0u);
    EXPECT_EQ(seen[0].sender_name, std::string(32, 'n'));
    EXPECT_EQ(seen[1].sender_name, "Deploy");
    for (const TextMessageBroadcast& m : seen) {
        EXPECT_TRUE(m.is_webhook);
        EXPECT_EQ(m.sender_id, account);
        EXPECT_EQ(m.channel_id, room);
        EXPECT_NE(m.message_id, 0u);
    }
    // Rows joined in id order as name:content:user_id, so both the cut name and the fallback name
    // are checked as stored, not only as broadcast.
    EXPECT_EQ(text(*server.db, "SELECT group_concat(webhook_name || ':' || content || ':' || user_id, '|') "
                               "FROM messages ORDER BY id"),
              std::string(32, 'n') + ":built:" + std::to_string(account) + "|Deploy:again:" + std::to_string(account));
    EXPECT_EQ(text(*server.db, "SELECT username || ' ' || disabled || ' ' || auth_version FROM users WHERE id = " +
                                   std::to_string(account)),
              "[webhooks] 1 2");
    // The webhook's last use is the timestamp of the latest delivery's broadcast.
    EXPECT_EQ(scalar(*server.db, "SELECT last_used_at FROM webhooks WHERE id = " + std::to_string(id)),
              seen[1].timestamp);
}

TEST_F(WebhookDelivery, SystemAccountIsFoundOrRetriedAfterAFailure) {
    const uint32_t id = hook(room);
    // The trigger aborts only the insert of the system account, so the first delivery cannot make
    // it.
    exec("CREATE TRIGGER no_hook_account BEFORE INSERT ON users WHEN NEW.username = '[webhooks]' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The failure writes to stderr; it is captured here only to keep it out of the test's output.
    testing::internal::CaptureStderr();
    EXPECT_EQ(deliver(id, "first"), (Result{500, "webhook user unavailable"}));
    testing::internal::GetCapturedStderr();
    // The id stays 0 after the failure, so the next delivery tries to make the account again.
    EXPECT_EQ(server.webhook_user_id, 0u);
    EXPECT_EQ(messages(), 0);

    exec("DROP TRIGGER no_hook_account");
    EXPECT_EQ(deliver(id, "second").status, 204);
    const uint32_t made = server.webhook_user_id;
    EXPECT_NE(made, 0u);
    // A later run finds the kept account by its name.
    server.webhook_user_id = 0;
    EXPECT_EQ(integrations::ensure_webhook_user(server), made);
    EXPECT_EQ(scalar(*server.db, "SELECT count(*) FROM users WHERE username = '[webhooks]'"), 1);
}

// Through the listener and the main loop: the answer waits for the commit.
class WebhookCommit : public WebhookDelivery {
public:
    void SetUp() override {
        WebhookDelivery::SetUp();
        server.webhook_listener = std::make_unique<WebhookListener>();
        // Port 0 lets the system choose a free port, which `post` reads back through port(); no
        // TLS context means plain HTTP.
        ASSERT_TRUE(server.webhook_listener->start(0, nullptr));
        id = hook(room);
        // A nonzero return from an SQLite commit hook turns the commit into a rollback, which is
        // how `refuse` makes a pass's batch fail.
        sqlite3_commit_hook(server.db->handle(), &WebhookCommit::on_commit, this);
    }
    void TearDown() override { sqlite3_commit_hook(server.db->handle(), nullptr, nullptr); }
    static int on_commit(void* self) { return static_cast<WebhookCommit*>(self)->refuse ? 1 : 0; }

    // Posts from another thread while this one runs the server's passes.
    std::string post(const std::string& content) {
        std::atomic<bool> done{false};
        std::string answer;
        std::thread poster([&] {
            answer = http_exchange(server.webhook_listener->port(), false,
                                   http_post("/webhooks/" + std::to_string(id) + "/" + token(id),
                                             R"({"content":")" + content + R"("})"));
            done = true;
        });
        // The HTTP answer is written only after a pass commits, so this thread must keep running
        // passes until the poster has its answer; `done` is atomic because the poster thread sets
        // it. The 2000-pass cap keeps a lost answer from hanging the test.
        for (int i = 0; i < 2000 && !done; ++i) server.run_pass();
        poster.join();
        return answer;
    }

    uint32_t id = 0;
    bool refuse = false;
};

TEST_F(WebhookCommit, RefusedCommitAnswers500AndNobodySeesThePost) {
    refuse = true;
    testing::internal::CaptureStderr();
    // The delivery passed every check, yet the refused commit turns its answer into 500.
    EXPECT_EQ(post("lost"), webhook_http::response_bytes(500, "could not store message"));
    testing::internal::GetCapturedStderr();
    refuse = false;
    EXPECT_EQ(messages(), 0);
    EXPECT_EQ(server.webhook_user_id, 0u);  // its row went with the batch
    // Nothing was broadcast, as the broadcast waits for the same commit that was refused.
    EXPECT_TRUE(decode_all<TextMessageBroadcast>(frames_before_pong(*reader.client), MessageType::TextMessageBroadcast)
                    .empty());

    // With commits allowed again, the same webhook is stored and broadcast, and the system account
    // is made once more, leaving exactly one row.
    EXPECT_EQ(post("kept"), webhook_http::response_bytes(204, ""));
    const auto seen = decode_all<TextMessageBroadcast>(frames_before_pong(*reader.client),
                                                       MessageType::TextMessageBroadcast);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].content, "kept");
    EXPECT_EQ(text(*server.db, "SELECT content FROM messages"), "kept");
    EXPECT_EQ(scalar(*server.db, "SELECT count(*) FROM users WHERE username = '[webhooks]'"), 1);
}

}  // namespace
}  // namespace orvane::server::test
