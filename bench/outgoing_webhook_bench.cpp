// Outgoing webhooks. The main thread's cost of firing one message to three
// outgoing webhooks (selection, JSON, HMAC, submission) beside storing that
// message with MessageStore::store_message (goal: at most 0.25 of it). POSTs
// per second by the webhook pool's two threads to a loopback receiver beside
// two threads posting the same bodies with bare libcurl (goal: at least 0.8).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/started_server.h"
#include "common/clock.h"
#include "common/work_pool.h"
#include "server/channels/channel_manager.h"
#include "server/channels/message_store.h"
#include "server/core/orvane_server.h"
#include "server/db/database.h"
#include "server/integrations/outgoing_webhooks.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_dir.h"

using namespace orvane::server;
using orvane::now_ms;

namespace {

// Each benchmark that fires counts this many POSTs per message, so it must match the number of
// webhook rows the fixture inserts.
constexpr int HOOKS = 3;
const std::string CONTENT = "The deploy of build 4812 finished; see the dashboard for the details.";

// Built once and shared by every benchmark here, so rows and webhooks from earlier runs stay in
// the database for later ones.
struct Fixture {
    orvane::test::TempDir dir;
    orvane::test::HttpTestServer receiver;
    std::unique_ptr<OrvaneServer> server;
    std::string url;

    Fixture() {
        // Runs once, before the server's webhook pool or the bare-curl threads use libcurl.
        curl_global_init(CURL_GLOBAL_DEFAULT);
        server = orvane::bench::started_server(dir);
        // Set because the receiver's URL points at loopback.
        server->config.outgoing_webhook_allow_private = true;
        // The receiver answers every POST to "/h" with a bodiless 204, so replies cost little on
        // either side.
        orvane::test::HttpTestServer::Reply no_content;
        no_content.status = 204;
        receiver.reply("/h", no_content);
        url = receiver.url("/h");
        // User 101 is the webhooks' creator and the author of every fired and stored message.
        if (!server->db->execute("INSERT INTO users (id, username, password_hash, created_at) VALUES "
                                 "(101, 'alice', 'x', 0)"))
            std::abort();
        for (int i = 0; i < HOOKS; ++i) {
            // Each hook gets its own 64-character secret: hook 0 all 'a', hook 1 all 'b', hook 2
            // all 'c'.
            const std::string sql = "INSERT INTO webhooks (channel_id, name, token_hash, created_by, created_at, "
                                    "url, secret) VALUES (" +
                                    std::to_string(GENERAL_CHANNEL_ID) + ", 'h', '', 101, 0, '" + url + "', '" +
                                    std::string(64, static_cast<char>('a' + i)) + "')";
            if (!server->db->execute(sql.c_str())) std::abort();
        }
    }
    // Lets the pool finish and records its results, off the clock.
    void settle() {
        server->webhook_pool->wait_idle();
        server->webhook_pool->drain();
    }
};

Fixture& fixture() {
    // A function-local static, so the first benchmark to run pays for the server start-up and the
    // rest reuse it.
    static Fixture f;
    return f;
}

void BM_FireThreeWebhooks(benchmark::State& state) {
    Fixture& f = fixture();
    // A fresh message id per fire; the message itself is never stored.
    uint64_t id = 1;
    for (auto _ : state) {
        orvane::server::integrations::fire_outgoing_webhooks(*f.server, GENERAL_CHANNEL_ID, id++, 101, "alice",
                                                              CONTENT, now_ms(), 0);
        // Only the main thread's selection, JSON, HMAC and submission are timed; the pool's POSTs
        // run off the clock.
        state.PauseTiming();
        f.settle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FireThreeWebhooks)->Unit(benchmark::kMicrosecond);

void BM_StoreMessage(benchmark::State& state) {
    Fixture& f = fixture();
    // Each iteration adds a row, so the table grows for as long as the benchmark runs.
    for (auto _ : state)
        benchmark::DoNotOptimize(f.server->messages->store_message(GENERAL_CHANNEL_ID, 101, CONTENT, now_ms(), 0, 0,
                                                                   0, ""));
}
BENCHMARK(BM_StoreMessage)->Unit(benchmark::kMicrosecond);

// 40 messages to three webhooks: 120 POSTs, under the pool's bound of 128.
constexpr int MESSAGES_PER_ROUND = 40;

void BM_PoolPosts(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        // Every fire reuses message id 1; 40 fires queue 120 POSTs before the timed wait for the
        // pool.
        for (int i = 0; i < MESSAGES_PER_ROUND; ++i)
            orvane::server::integrations::fire_outgoing_webhooks(*f.server, GENERAL_CHANNEL_ID, 1, 101, "alice",
                                                                  CONTENT, now_ms(), 0);
        f.settle();
    }
    // For example, 10 iterations give 10 × 40 × 3 = 1,200 POSTs.
    state.SetItemsProcessed(state.iterations() * MESSAGES_PER_ROUND * HOOKS);
}
BENCHMARK(BM_PoolPosts)->Unit(benchmark::kMillisecond)->UseRealTime();

// Claims every byte, so libcurl keeps the transfer going and prints nothing to stdout.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// A new easy handle per POST; the status is 0 when no response arrives.
long bare_post(const std::string& url, const std::string& body, curl_slist* headers) {
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // Turns off libcurl's use of signals, which its threaded callers need.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
    // Gives the body length directly instead of leaving libcurl to measure the string.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_perform(easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(easy);
    return status;
}

void BM_BareCurlPosts(benchmark::State& state) {
    Fixture& f = fixture();
    // The same JSON body the pool would send for a message with this content.
    const std::string body = orvane::server::outgoing_webhook::payload_json(outgoing_webhook::MessageEvent{
        1, GENERAL_CHANNEL_ID, "general", 1, 101, "alice", CONTENT, now_ms(), 0});
    curl_slist* headers = nullptr;
    // Hook 0's secret, so the headers match one of the fixture's webhooks.
    for (const std::string& line :
         orvane::server::outgoing_webhook::request_headers(std::string(64, 'a'), now_ms(), body))
        headers = curl_slist_append(headers, line.c_str());
    // An empty "Expect:" stops libcurl from asking for 100-continue and waiting before it sends
    // the body.
    headers = curl_slist_append(headers, "Expect:");
    // 40 × 3 / 2 = 60 POSTs per thread, so two threads post the pool's 120.
    constexpr int PER_THREAD = MESSAGES_PER_ROUND * HOOKS / 2;
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < PER_THREAD; ++i) benchmark::DoNotOptimize(bare_post(f.url, body, headers));
            });
        for (std::thread& t : threads) t.join();
    }
    curl_slist_free_all(headers);
    state.SetItemsProcessed(state.iterations() * PER_THREAD * 2);
}
// Real time, because the work runs on other threads while the timing thread waits.
BENCHMARK(BM_BareCurlPosts)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
