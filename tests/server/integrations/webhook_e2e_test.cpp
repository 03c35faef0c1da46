// Incoming webhooks against the real binary with curl as the poster: HTTPS
// with the server's own certificate, and plain HTTP when the server runs
// without TLS. The webhook row is written by the test beside the running
// server.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/crypto/hash.h"
#include "common/protocol/shared_records.h"
#include "common/protocol/webhook_records.h"
#include "tests/support/e2e_server.h"
#include "tests/support/free_port.h"
#include "tests/support/test_database.h"

namespace orvane::test {
namespace {

// A port free a moment ago: the server binds it next.
uint16_t free_port() { return free_port_below_automatic(SOCK_STREAM); }

// curl's answer body followed by " <status>".
std::string curl_post(const std::string& url, const std::string& data) {
    const std::string cmd = "curl -sk -m 10 -w ' %{http_code}' -X POST '" + url + "' --data '" + data + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return "";
    std::string out;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
    return out;
}

class WebhookE2E : public E2eServer {
protected:
    void SetUp() override {}

    void start_with(bool tls) {
        port = free_port();
        ASSERT_NE(port, 0);
        std::vector<std::string> extra = {"--webhook-port", std::to_string(port)};
        if (!tls) extra.push_back("--insecure-allow-plaintext");
        start(extra);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(server.wait_for("[Webhooks] Listening on port " + std::to_string(port) +
                                    (tls ? " (HTTPS)" : " (HTTP, no TLS)")))
            << server.output();
    }
    // The incoming webhook row for `channel`, its token "secret1"; its id.
    std::string add_webhook(uint32_t channel) {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(server.dir().file("orvane.db").c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 5000);
        const std::string sql =
            "INSERT INTO webhooks (channel_id, name, token_hash, created_by, created_at) VALUES (" +
            std::to_string(channel) + ", 'hook', '" + crypto::sha256_hex("secret1") + "', 1, 1)";
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        const std::string id = std::to_string(sqlite3_last_insert_rowid(db));
        sqlite3_close(db);
        return id;
    }

    uint16_t port = 0;
};

TEST_F(WebhookE2E, PostOverHttpsReachesTheChannel) {
    start_with(true);
    if (HasFatalFailure()) return;
    E2eMember ann("ann");
    enter(ann);
    join(ann);
    const std::string id = add_webhook(GENERAL);
    const std::string base = "https://127.0.0.1:" + std::to_string(port) + "/webhooks/" + id + "/";

    EXPECT_EQ(curl_post(base + "wrong", R"({"content":"nope"})"), R"({"error":"invalid token"} 401)");
    EXPECT_EQ(curl_post(base + "secret1", R"({"content":"hi","username":"bot"})"), " 204");
    const auto seen = all_of<TextMessageBroadcast>(ann, MessageType::TextMessageBroadcast);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].content, "hi");
    EXPECT_EQ(seen[0].sender_name, "bot");
    EXPECT_TRUE(seen[0].is_webhook);
}

TEST_F(WebhookE2E, PlainHttpWithoutTls) {
    start_with(false);
    if (HasFatalFailure()) return;
    const std::string id = add_webhook(GENERAL);
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/webhooks/" + id + "/";
    EXPECT_EQ(curl_post(base + "secret1", R"({"content":"plain"})"), " 204");
    EXPECT_EQ(curl_post(base + "wrong", R"({"content":"x"})"), R"({"error":"invalid token"} 401)");
    EXPECT_EQ(server.stop(), 0);
    Database db;
    ASSERT_TRUE(open_and_init(db, server.dir().file("orvane.db")));
    EXPECT_EQ(text(db, "SELECT group_concat(content || ':' || webhook_name) FROM messages"), "plain:hook");
}

// The whole loop: a manager makes the webhook over TLS and an outside program
// posts with the token it was shown.
TEST_F(WebhookE2E, WebhookMadeByAClientTakesAPost) {
    start_with(true);
    if (HasFatalFailure()) return;
    E2eMember ann("ann");  // the first account: owner and administrator
    enter(ann);
    join(ann);
    ASSERT_TRUE(send_record(ann.client, MessageType::WebhookCreateRequest, WebhookCreateRequest{GENERAL, "CI", ""}));
    const auto made = next_record<WebhookCreateResponse>(ann.client, MessageType::WebhookCreateResponse);
    ASSERT_TRUE(made.success) << made.message;
    ASSERT_TRUE(send_record(ann.client, MessageType::WebhookListRequest, WebhookListRequest{}));
    const auto list = next_record<WebhookListResponse>(ann.client, MessageType::WebhookListResponse);
    EXPECT_TRUE(list.listener_running);
    EXPECT_EQ(list.listener_port, port);
    EXPECT_TRUE(list.listener_tls);

    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/webhooks/" +
                            std::to_string(made.webhook.id) + "/" + made.token;
    EXPECT_EQ(curl_post(url, R"({"content":"deployed"})"), " 204");
    const auto seen = all_of<TextMessageBroadcast>(ann, MessageType::TextMessageBroadcast);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].content, "deployed");
    EXPECT_EQ(seen[0].sender_name, "CI");
}

}  // namespace
}  // namespace orvane::test
