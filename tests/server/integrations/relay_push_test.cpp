// The push provider against a capture relay on 127.0.0.1: what one POST
// carries, the order, who is skipped, the bounded queue, the shutdown drain,
// a dead relay, and which configuration gets which provider.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "server/auth/server_status.h"
#include "server/db/pass_transaction.h"
#include "server/integrations/push_device_store.h"
#include "server/integrations/relay_push_provider.h"
#include "server/net/connection_manager.h"
#include "tests/support/http_test_server.h"
#include "tests/support/test_database.h"

namespace orvane::server::test {
namespace {

using orvane::test::HttpTestServer;
using orvane::test::TestDatabase;
using json = nlohmann::json;

constexpr const char* BUNDLE = "org.mivra.app";
constexpr const char* SECRET = "relay-secret-7";

// Every notification shares the same body, category, channel 42, badge 1 and string data. Only the
// recipient and title vary, so the title tells the captured requests apart and shows their order.
PushNotification note(uint32_t user, const std::string& title) {
    PushNotification n;
    n.user_id = user;
    n.title = title;
    n.body = "Sent you a message";
    n.category = "dm";
    n.channel_id = 42;
    n.badge = 1;
    n.data = {{"conversation_id", "42"}, {"sender_id", "7"}};
    return n;
}

// With silent set, the relay reads the request and never answers, so the provider waits out its
// own time-out.
HttpTestServer::Reply status_only(int status, bool silent = false) {
    HttpTestServer::Reply r;
    r.status = status;
    r.silent = silent;  // read the request, never answer: each delivery waits out its time-out
    return r;
}

// An empty ca_file leaves verification to the system's certificate store, as the HTTPS test below
// relies on.
RelayPushProvider::Options options(size_t queue_max, int drain_ms, long timeout_ms, std::string ca_file = "") {
    RelayPushProvider::Options o;
    o.queue_max = queue_max;
    o.drain_deadline = std::chrono::milliseconds(drain_ms);
    o.timeout_ms = timeout_ms;
    o.ca_file = std::move(ca_file);
    return o;
}

// Waits until the relay has seen `count` requests (or 5 s passed).
std::vector<HttpTestServer::Request> await_requests(const HttpTestServer& relay, size_t count) {
    // On a time-out this returns whatever arrived, so the caller's size assertion reports the
    // shortfall instead of hanging.
    for (int i = 0; i < 500 && relay.requests().size() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return relay.requests();
}

class RelayPush : public ::testing::Test {
protected:
    // Each test starts with a relay that accepts with 204 and two users, whose ids are kept for
    // addressing notifications.
    void SetUp() override {
        ASSERT_TRUE(tdb.ready());
        alice = tdb.add_user("alice");
        bob = tdb.add_user("bob");
        relay.reply("/push", status_only(204));
    }
    // Every device is stored as an ios/sandbox token with time 1000. Anything other than Stored
    // fails the test at once.
    void device(uint32_t user, const std::string& token, const std::string& bundle = BUNDLE) {
        ASSERT_EQ(push::upsert_device(tdb.db(), user, token, "ios", "sandbox", bundle, 1000),
                  push::UpsertResult::Stored);
    }
    // By default the provider posts to the capture relay with default options. A URL argument
    // redirects it, for example to a dead port or a TLS relay.
    std::unique_ptr<RelayPushProvider> provider(RelayPushProvider::Options o = {}, const std::string& url = "") {
        return std::make_unique<RelayPushProvider>(url.empty() ? relay.url("/push") : url, SECRET, BUNDLE,
                                                   tdb.db(), o);
    }

    TestDatabase tdb;
    HttpTestServer relay;
    uint32_t alice = 0;
    uint32_t bob = 0;
};

// Alice has three devices but only two under BUNDLE. The body for her first notification must list
// just aa01 and bb02 in insertion order. The request for bob is expected to carry only dd04.
TEST_F(RelayPush, OnePostPerNotificationWithDevicesAndBearerInOrder) {
    device(alice, "aa01");
    device(alice, "bb02");
    device(alice, "cc03", "org.other.app");  // another application's device is not addressed
    device(bob, "dd04");
    {
        auto p = provider();
        p->send(note(alice, "first"));
        p->send(note(bob, "second"));
        p->send(note(alice, "third"));
    }  // the destructor drains the queue
    // Because the provider was destroyed at the closing brace and drained, all three requests are
    // already recorded and no polling is needed.
    const auto requests = relay.requests();
    ASSERT_EQ(requests.size(), 3u);
    std::vector<std::string> titles;
    for (const auto& r : requests) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + SECRET);
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        EXPECT_NE(r.head.find("HTTP/1.1"), std::string::npos);
        titles.push_back(json::parse(r.body)["title"]);
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"first", "second", "third"}));

    const json body = json::parse(requests[0].body);
    EXPECT_EQ(body["bundle_id"], BUNDLE);
    EXPECT_EQ(body["devices"], json::parse(R"([{"token":"aa01","platform":"ios","env":"sandbox"},
                                               {"token":"bb02","platform":"ios","env":"sandbox"}])"));
    EXPECT_EQ(body["body"], "Sent you a message");
    EXPECT_EQ(body["category"], "dm");
    EXPECT_EQ(body["channel_id"], 42);
    EXPECT_EQ(body["badge"], 1);
    EXPECT_EQ(body["data"], json::parse(R"({"conversation_id":"42","sender_id":"7"})"));
    EXPECT_EQ(json::parse(requests[1].body)["devices"][0]["token"], "dd04");
}

// Bob has no device, so his notification never reaches the relay. The commit hook turns a commit
// into a rollback while refuse is true, since SQLite rolls back when the hook returns non-zero.
// This lets a batch fail on demand.
TEST_F(RelayPush, NothingLeavesWithoutADeviceOrFromALostBatch) {
    device(alice, "aa01");
    ConnectionManager connections;
    ASSERT_TRUE(tdb.db().execute("CREATE TABLE t (v INTEGER)"));
    bool refuse = false;
    sqlite3_commit_hook(
        tdb.db().handle(), [](void* r) { return *static_cast<bool*>(r) ? 1 : 0; }, &refuse);
    {
        auto p = provider();
        // This send happens outside any transaction. It is expected to produce no request because
        // bob has no registered device.
        p->send(note(bob, "no device"));
        PassTransaction pass(tdb.db(), connections);
        ASSERT_TRUE(tdb.db().execute("INSERT INTO t VALUES (1)"));
        // Sent inside the pass transaction, this notification depends on that batch committing.
        // The refused commit below discards it.
        p->send(note(alice, "lost"));
        refuse = true;
        // Stderr is captured only to keep the expected commit-failure message out of the test log.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(pass.commit());
        testing::internal::GetCapturedStderr();
        refuse = false;
        // After the failed commit, the same PassTransaction object is reused for a second batch,
        // whose notification is "kept".
        ASSERT_TRUE(tdb.db().execute("INSERT INTO t VALUES (2)"));
        p->send(note(alice, "kept"));
        // 100 ms gives the delivery thread time to post if the notification were not held. An
        // empty relay then shows it is held until the commit.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(relay.requests().empty()) << "held until the commit";
        EXPECT_TRUE(pass.commit());
    }
    // The hook is removed before leaving the test because it points at the local refuse flag,
    // which would otherwise dangle.
    sqlite3_commit_hook(tdb.db().handle(), nullptr, nullptr);
    const auto requests = relay.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(json::parse(requests[0].body)["title"], "kept");
}

// Trace with queue_max 2: n1 is in flight against the silent relay, n2 and n3 fill the queue, n4
// pushes out n2 and n5 pushes out n3. That leaves n4 and n5, which the 10 s drain sends at 300 ms
// each.
TEST_F(RelayPush, FullQueueDropsTheOldestAndSaysSo) {
    device(alice, "aa01");
    relay.reply("/push", status_only(204, true));
    testing::internal::CaptureStderr();
    {
        auto p = provider(options(2, 10000, 300));
        p->send(note(alice, "n1"));
        ASSERT_EQ(await_requests(relay, 1).size(), 1u);  // n1 is under way, the queue empty
        for (const char* t : {"n2", "n3", "n4", "n5"}) p->send(note(alice, t));
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[push] Relay queue full (2): dropped the oldest notification"), std::string::npos) << err;
    // The time-outs against the silent relay are what log the delivery failures.
    EXPECT_NE(err.find("[push] Relay delivery failed"), std::string::npos) << err;
    std::vector<std::string> titles;
    for (const auto& r : relay.requests()) titles.push_back(json::parse(r.body)["title"]);
    EXPECT_EQ(titles, (std::vector<std::string>{"n1", "n4", "n5"}));
}

// The drain deadline is 300 ms while one transfer may wait 5 s. With n1 in flight and n2 and n3
// queued, destruction is expected to cut the transfer and report two notifications dropped.
TEST_F(RelayPush, ShutdownDrainStopsAtItsDeadline) {
    device(alice, "aa01");
    relay.reply("/push", status_only(204, true));
    testing::internal::CaptureStderr();
    const auto begin = std::chrono::steady_clock::now();
    {
        auto p = provider(options(1000, 300, 5000));
        for (const char* t : {"n1", "n2", "n3"}) p->send(note(alice, t));
        ASSERT_EQ(await_requests(relay, 1).size(), 1u);
    }
    const auto took = std::chrono::steady_clock::now() - begin;
    const std::string err = testing::internal::GetCapturedStderr();
    // The transfer under way is cut rather than waited out (5 s).
    EXPECT_LT(took, std::chrono::seconds(4));
    EXPECT_NE(err.find("[push] Shutdown drain ran out of time: 2 notification(s) dropped"), std::string::npos) << err;
    // Only n1 ever reached the relay. The two queued notifications were dropped without being
    // posted.
    EXPECT_EQ(relay.requests().size(), 1u);
}

TEST_F(RelayPush, DeadRelayIsLoggedAndCostsTheCallerNothing) {
    device(alice, "aa01");
    // A port nobody listens on: a relay that was stopped.
    const std::string dead = [] {
        // The server exists only inside the lambda, so its port is closed once the URL has been
        // taken.
        HttpTestServer gone;
        return gone.url("/push");
    }();
    testing::internal::CaptureStderr();
    {
        // Destroying the provider at the closing brace drains the queue, so the failure is logged
        // before stderr is read below.
        auto p = provider({}, dead);
        p->send(note(alice, "n1"));
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[push] Relay delivery failed"), std::string::npos) << err;
    // The failure log must not contain the relay secret.
    EXPECT_EQ(err.find(SECRET), std::string::npos);
}

// With the relay's own CA file, the TLS request is delivered with its bearer header. Without it,
// the connection fails verification, nothing reaches the relay and a delivery failure is logged.
TEST_F(RelayPush, HttpsRelayIsVerifiedAgainstItsCertificate) {
    device(alice, "aa01");
    HttpTestServer tls(HttpTestServer::Mode::Tls);
    tls.reply("/push", status_only(204));
    {
        auto trusted = provider(options(1000, 10000, 5000, tls.ca_file()), tls.url("/push"));
        trusted->send(note(alice, "trusted"));
    }
    ASSERT_EQ(tls.requests().size(), 1u);
    EXPECT_EQ(tls.requests()[0].header("Authorization"), std::string("Bearer ") + SECRET);

    testing::internal::CaptureStderr();
    {
        auto unknown = provider({}, tls.url("/push"));  // the system's certificates do not know it
        unknown->send(note(alice, "unverified"));
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(tls.requests().size(), 1u) << "no request over an unverified connection";
    EXPECT_NE(err.find("[push] Relay delivery failed"), std::string::npos) << err;
}

TEST(PushProviderChoice, ConfigurationPicksTheProviderAndItsCapability) {
    TestDatabase tdb;
    ASSERT_TRUE(tdb.ready());
    const std::string disabled = "[push] NoOpPushProvider (push disabled on this server)\n";
    const std::string incomplete =
        "[push] push_enabled=true but relay_url/relay_secret/bundle_id are not all set — disabling push\n";
    const std::string plain = "[push] push_relay_url must be https (plain http only to a loopback host)";
    struct Case {
        bool enabled;
        std::string url, secret, bundle;
        bool relay;
        std::string out, err;
    };
    const Case cases[] = {
        {false, "https://relay.example", "s", "org.app", false, disabled, ""},
        {true, "https://relay.example", "s", "", false, disabled, incomplete},
        {true, "", "s", "org.app", false, disabled, incomplete},
        {true, "https://relay.example", "", "org.app", false, disabled, incomplete},
        {true, "http://relay.example/push", "s", "org.app", false, disabled, plain},
        {true, "http://10.0.0.5/push", "s", "org.app", false, disabled, plain},
        {true, "ftp://127.0.0.1/push", "s", "org.app", false, disabled, plain},
        {true, "https://relay.example/push", "s", "org.app", true,
         "[push] RelayPushProvider enabled (bundle=org.app, relay=https://relay.example/push)\n", ""},
        {true, "http://127.0.0.1:9/push", "s", "org.app", true, "[push] RelayPushProvider enabled", ""},
        {true, "http://[::1]:9/push", "s", "org.app", true, "[push] RelayPushProvider enabled", ""},
        {true, "http://localhost:9/push", "s", "org.app", true, "[push] RelayPushProvider enabled", ""},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // A non-empty secret in a case is replaced by "topsecret", so the check below can search
        // the output for a known secret.
        const auto p = make_push_provider(c.enabled, c.url, c.secret.empty() ? "" : "topsecret", c.bundle, tdb.db());
        // stdout is flushed before the capture is read so buffered console output is included.
        std::fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        // Capability bit 1 is expected exactly when a relay provider was built, and 0 for the
        // no-op provider.
        EXPECT_EQ(server_capability_bits(p.get()), c.relay ? 1u : 0u) << c.url;
        // rfind with position 0 only matches at the start, so this checks that stdout begins with
        // the expected line.
        EXPECT_EQ(out.rfind(c.out, 0), 0u) << c.url << ": " << out;
        // Stderr must be empty exactly when the case expects no warning. When a warning is
        // expected, it must begin with the expected text.
        EXPECT_EQ(c.err.empty(), err.empty()) << c.url << ": " << err;
        if (!c.err.empty()) {
            EXPECT_EQ(err.rfind(c.err, 0), 0u) << c.url << ": " << err;
        }
        EXPECT_EQ(out.find("topsecret"), std::string::npos) << "the secret is never printed";
    }
}

}  // namespace
}  // namespace orvane::server::test
