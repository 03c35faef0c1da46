// Outgoing webhooks against the real binary: made over TLS by the owner, fed
// by posts, received by an HTTP server on 127.0.0.1 that verifies what a
// receiver would.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/crypto/hash.h"
#include "common/protocol/channel_records.h"
#include "common/protocol/webhook_records.h"
#include "tests/support/e2e_server.h"
#include "tests/support/http_test_server.h"

namespace orvane::test {
namespace {

// Builds a reply that sets only the status code and leaves every other field at its default, so a
// target answers with that status alone.
HttpTestServer::Reply answer(int status) {
    HttpTestServer::Reply r;
    r.status = status;
    return r;
}

// Polls `done` every 10 ms for about `timeout_ms` (1000 polls at the default 10000). It then tries
// once more, so a condition met during the last sleep still counts.
bool eventually(const std::function<bool()>& done, int timeout_ms = 10000) {
    for (int waited = 0; waited < timeout_ms; waited += 10) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

class OutgoingE2E : public E2eServer {
protected:
    // Left empty so no server starts until a test calls begin and picks its flags.
    void SetUp() override {}
    // Private targets such as the loopback receiver are allowed only when `allow_private` is set.
    // After a fatal start failure it returns early, and the caller's own HasFatalFailure check
    // ends the test.
    void begin(bool allow_private) {
        start(allow_private ? std::vector<std::string>{"--webhook-allow-private"} : std::vector<std::string>{});
        if (HasFatalFailure()) return;
        enter(owner);  // the first account: owner and administrator
        join(owner);
    }
    // The response carries the webhook's id and token. Tests use the id to find their request and
    // the token to check its signature.
    WebhookCreateResponse create(const std::string& name, const std::string& target) {
        EXPECT_TRUE(send_record(owner.client, MessageType::WebhookCreateRequest,
                                WebhookCreateRequest{GENERAL, name, receiver.url(target)}));
        auto r = next_record<WebhookCreateResponse>(owner.client, MessageType::WebhookCreateResponse);
        EXPECT_TRUE(r.success) << r.message;
        return r;
    }
    void post(const std::string& content) {
        TextMessageSend m;
        m.channel_id = GENERAL;
        m.content = content;
        ASSERT_TRUE(send_record(owner.client, MessageType::TextMessageSend, m));
    }
    // Posts and waits until the receiver has seen one more request.
    void post_and_wait(const std::string& content) {
        // The count is taken before posting, so a request that arrives very quickly is still
        // counted as the new one.
        const size_t before = receiver.requests().size();
        post(content);
        ASSERT_TRUE(eventually([&] { return receiver.requests().size() > before; })) << content;
    }
    WebhookInfo listed(uint32_t id) {
        // Draining first makes the next WebhookListResponse read the answer to this request, not
        // an earlier record still queued.
        drain(owner);
        EXPECT_TRUE(send_record(owner.client, MessageType::WebhookListRequest, WebhookListRequest{}));
        for (const WebhookInfo& w :
             next_record<WebhookListResponse>(owner.client, MessageType::WebhookListResponse).webhooks)
            if (w.id == id) return w;
        ADD_FAILURE() << "webhook " << id << " not listed";
        return {};
    }
    // Lists until the webhook shows `failures` and `status` (a result is
    // recorded after the receiver answered).
    WebhookInfo listed_with(uint32_t id, uint32_t failures, uint32_t status) {
        WebhookInfo w;
        // The result of eventually is ignored: on timeout the last listing is returned, and the
        // caller's checks report the mismatch.
        eventually([&] {
            w = listed(id);
            return w.failures == failures && w.last_status == status;
        });
        return w;
    }

    E2eMember owner{"olga"};
    HttpTestServer receiver;
};

TEST_F(OutgoingE2E, ThreeWebhooksGetThreeSignedPosts) {
    begin(true);
    if (HasFatalFailure()) return;
    // Replies are set before the hooks exist, so the first delivery already meets a 200.
    for (const char* t : {"/a", "/b", "/c"}) receiver.reply(t, answer(200));
    const WebhookCreateResponse hooks[] = {create("A", "/a"), create("B", "/b"), create("C", "/c")};
    // The quotes in the content check that the body escapes them, as the expected author and
    // content fragment below shows.
    post("hello \"world\"");
    ASSERT_TRUE(eventually([&] { return receiver.requests().size() == 3; }));
    const auto requests = receiver.requests();
    const char* targets[] = {"/a", "/b", "/c"};
    for (int i = 0; i < 3; ++i) {
        const WebhookCreateResponse& hook = hooks[i];
        const std::string target = targets[i];
        SCOPED_TRACE(target);
        const HttpTestServer::Request* req = nullptr;
        for (const auto& r : requests)
            if (r.target == target) req = &r;
        ASSERT_NE(req, nullptr);
        EXPECT_NE(req->body.find("\"webhook_id\":" + std::to_string(hook.webhook.id) + ","), std::string::npos);
        EXPECT_NE(req->body.find(R"("author":"olga","content":"hello \"world\"")"), std::string::npos) << req->body;
        // The signature covers the timestamp header, a dot and the exact body bytes. It is
        // recomputed from what arrived, using the token the create response returned.
        const std::string stamp = req->header("X-Mivra-Timestamp");
        EXPECT_EQ(req->header("X-Mivra-Signature"),
                  "sha256=" + crypto::hmac_sha256_hex(hook.token, stamp + "." + req->body));
        const size_t type = req->head.find("Content-Type: application/json");
        const size_t event = req->head.find("X-Mivra-Event: message_create");
        const size_t time = req->head.find("X-Mivra-Timestamp: ");
        const size_t sig = req->head.find("X-Mivra-Signature: sha256=");
        // The header lines must come in this order. The last test, `sig != npos`, is needed
        // because a missing signature gives npos, the largest value, which would pass `time <
        // sig`.
        EXPECT_TRUE(type < event && event < time && time < sig && sig != std::string::npos) << req->head;
    }
    for (const WebhookCreateResponse& hook : hooks) EXPECT_EQ(listed_with(hook.webhook.id, 0, 200).last_status, 200u);
}

TEST_F(OutgoingE2E, FiftyFailuresEndDeliveriesUnlessASuccessComesFirst) {
    begin(true);
    if (HasFatalFailure()) return;
    receiver.reply("/h", answer(500));
    const uint32_t id = create("H", "/h").webhook.id;
    // Forty-nine failures leave the webhook live. The success that follows must reset the count to
    // 0 before it can reach fifty.
    for (int i = 0; i < 49; ++i) post_and_wait("fail " + std::to_string(i));
    EXPECT_EQ(listed_with(id, 49, 500).failures, 49u);
    receiver.reply("/h", answer(200));
    post_and_wait("ok");
    EXPECT_EQ(listed_with(id, 0, 200).failures, 0u);

    receiver.reply("/h", answer(500));
    // This time all fifty failures come in a row, which should end deliveries.
    for (int i = 0; i < 50; ++i) post_and_wait("again " + std::to_string(i));
    const WebhookInfo stopped = listed_with(id, 50, 500);
    EXPECT_EQ(stopped.failures, 50u);
    EXPECT_EQ(stopped.last_status, 500u);
    const size_t seen = receiver.requests().size();
    post("ignored");
    // Draining confirms the post was handled. The 300 ms sleep gives a delivery, if one were sent,
    // time to reach the receiver before the count is compared.
    drain(owner);  // the post is stored and its pass is over
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(receiver.requests().size(), seen);
}

TEST_F(OutgoingE2E, PrivateTargetWithoutTheFlagRecordsMinusOne) {
    begin(false);
    if (HasFatalFailure()) return;
    receiver.reply("/h", answer(200));
    const uint32_t id = create("H", "/h").webhook.id;
    post("private");
    // 0xFFFFFFFFu is -1 in the unsigned status field. It is recorded with one failure when the
    // loopback target is refused for lacking the flag.
    const WebhookInfo w = listed_with(id, 1, 0xFFFFFFFFu);
    EXPECT_EQ(w.last_status, 0xFFFFFFFFu);
    // The refusal happens before any connection is made, so the receiver never sees one.
    EXPECT_EQ(receiver.connections(), 0);
}

}  // namespace
}  // namespace orvane::test
