// Link-preview requests against an in-process server, the pages served by
// the scripted local server (the test hooks admit 127.0.0.0/8 only): the
// answer with its image, the cache, refusals, the full queue, each member's
// share of it taken round-robin, a member gone before the drain, and stopping
// with jobs waiting.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/protocol/soundboard_records.h"
#include "server/core/rate_limiter.h"
#include "server/media/http_client.h"
#include "server/media/link_preview_fetcher.h"
#include "server/media/url_screen.h"
#include "tests/support/http_test_server.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

using orvane::test::HttpTestServer;
using Reply = HttpTestServer::Reply;
using Clock = std::chrono::steady_clock;

// The image served at /i.png and expected byte for byte in the preview's image_data.
const std::string PNG = std::string("\x89PNG\r\n\x1A\n", 8) + "pixels";

Reply body(std::string text) {
    Reply r;
    r.body = std::move(text);
    return r;
}

// A reply with silent set; the tests use it for a page whose fetch hangs until stopped.
Reply silent() {
    Reply r;
    r.silent = true;
    return r;
}

// The screen and the connect check are separate, so both hooks switch together.
void admit_loopback(bool on) {
    link_preview::set_screen_admits_loopback_for_tests(on);
    link_preview::set_connect_admits_loopback_for_tests(on);
}

// Counts only requests whose target matches exactly, query included.
size_t requests_for(const HttpTestServer& web, const std::string& target) {
    size_t n = 0;
    for (const auto& r : web.requests()) n += r.target == target ? 1 : 0;
    return n;
}

class LinkPreviewTest : public LiveServer {
protected:
    // libcurl's global setup, once, before any fetch.
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    void SetUp() override {
        LiveServer::SetUp();
        admit_loopback(true);
    }
    void TearDown() override { admit_loopback(false); }

    // Calls the handler on the member's session directly, skipping dispatch, always for channel 3.
    void ask(Peer& p, const std::string& url, uint64_t message_id = 7) {
        call(&OrvaneServer::handle_link_preview_request, *p.session, LinkPreviewRequest{message_id, 3, url});
    }
    LinkPreviewResponse answer(Peer& p) {
        return next_record<LinkPreviewResponse>(*p.client, MessageType::LinkPreviewResponse, 15000);
    }
    // Cached rows for exactly this URL; the cache key is the URL as sent, not normalised.
    int64_t rows(const std::string& url) {
        return scalar(*server.db, "SELECT COUNT(*) FROM link_previews WHERE url = '" + url + "'");
    }
    // Runs passes until `done` or about 10 s.
    bool pass_until(const std::function<bool()>& done) {
        // 1000 passes with 10 ms sleeps give the 10 s bound.
        for (int i = 0; i < 1000 && !done(); ++i) {
            server.run_pass();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }

    HttpTestServer web;
};

TEST_F(LinkPreviewTest, AnswersWithImageThenFromTheCache) {
    const std::string page = web.url("/p");
    web.reply("/p", body("<head><meta property=\"og:title\" content=\"Title\">"
                         "<meta property=\"og:image\" content=\"" + web.url("/i.png") + "\"></head>"));
    web.reply("/i.png", body(PNG));
    Peer alice = member("alice");

    ask(alice, page, 41);
    const LinkPreviewResponse first = answer(alice);
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(first.message_id, 41u);
    EXPECT_EQ(first.channel_id, 3u);
    EXPECT_EQ(first.preview.url, page);
    EXPECT_EQ(first.preview.title, "Title");
    // The site name falls back to host and port when the page gives none.
    EXPECT_EQ(first.preview.site_name, "127.0.0.1:" + std::to_string(web.port()));
    EXPECT_EQ(std::string(first.preview.image_data.begin(), first.preview.image_data.end()), PNG);
    // Read now and compared after the cached answer, to show the cache hit does not rewrite the
    // row.
    const int64_t fetched_at = scalar(*server.db, "SELECT fetched_at FROM link_previews WHERE url = '" + page + "'");
    EXPECT_GT(fetched_at, 0);

    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ask(alice, page, 42);
    const LinkPreviewResponse again = answer(alice);
    EXPECT_TRUE(again.ok);
    EXPECT_EQ(again.message_id, 42u);
    EXPECT_EQ(again.preview.title, "Title");
    EXPECT_EQ(again.preview.image_data, first.preview.image_data);
    EXPECT_EQ(requests_for(web, "/p"), 1u);      // the page is not fetched again...
    EXPECT_EQ(requests_for(web, "/i.png"), 2u);  // ...its image is
    EXPECT_EQ(scalar(*server.db, "SELECT fetched_at FROM link_previews WHERE url = '" + page + "'"), fetched_at);
    // The key is the URL as sent.
    EXPECT_EQ(rows(web.url("/P")), 0);
}

TEST_F(LinkPreviewTest, FailedFetchIsAskedAgainAndNeverStored) {
    // A title of one space gives a failed fetch: nothing is stored, and the second request fetches
    // the page again.
    web.reply("/t", body("<head><title> </title></head>"));
    Peer alice = member("alice");
    for (int i = 0; i < 2; ++i) {
        ask(alice, web.url("/t"));
        const LinkPreviewResponse r = answer(alice);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.preview.url, web.url("/t"));
        EXPECT_EQ(r.preview.title + r.preview.description + r.preview.image_url + r.preview.site_name, "");
    }
    EXPECT_EQ(requests_for(web, "/t"), 2u);
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM link_previews"), 0);
}

// Through dispatch: refused requests get no answer at all; the shortest
// accepted URL is answered (refused by the screen: 0.0.0.0 is not public).
TEST_F(LinkPreviewTest, RefusedRequestsGetNoAnswer) {
    Peer alice = member("alice");
    // Each gets no answer: an upper-case scheme, a non-HTTP scheme, an empty host, a single slash,
    // a leading space, and a URL of 7 + 2042 = 2049 characters.
    const std::string refused[] = {"HTTP://127.0.0.1/", "ftp://127.0.0.1/x", "http://", "https:/x.example",
                                   " http://127.0.0.1/", "http://" + std::string(2042, 'a')};
    uint64_t id = 1;
    for (const std::string& url : refused)
        ASSERT_TRUE(send_record(*alice.client, MessageType::LinkPreviewRequest, LinkPreviewRequest{id++, 3, url}));
    ASSERT_TRUE(send_record(*alice.client, MessageType::LinkPreviewRequest, LinkPreviewRequest{100, 3, "http://0"}));
    // The first answer read is for id 100, so none of the six earlier requests was answered.
    const LinkPreviewResponse r = answer(alice);
    EXPECT_EQ(r.message_id, 100u);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(decode_all<LinkPreviewResponse>(frames_before_pong(*alice.client), MessageType::LinkPreviewResponse)
                    .empty());
    // Not even the accepted URL reached the page server.
    EXPECT_TRUE(web.requests().empty());
}

TEST_F(LinkPreviewTest, RateLimitDropsSilently) {
    web.reply("/t", body("<title>T</title>"));
    Peer alice = member("alice");
    for (uint64_t i = 1; i <= 25; ++i) ask(alice, web.url("/t"), i);  // a burst of 20
    size_t answers = 0;
    // Twenty answers arrive for the twenty-five requests, and none after them.
    for (int i = 0; i < 20; ++i) answers += await<LinkPreviewResponse>(*alice.client, MessageType::LinkPreviewResponse)
                                                .has_value();
    EXPECT_EQ(answers, 20u);
    EXPECT_TRUE(decode_all<LinkPreviewResponse>(frames_before_pong(*alice.client), MessageType::LinkPreviewResponse)
                    .empty());
}

// Two members' slow pages hold both workers (one each: a member's second
// waits for his first), fifteen more fill the queue's 32 places.
TEST_F(LinkPreviewTest, FullQueueAnswersAtOnceWithOnlyTheUrl) {
    web.reply("/slow", silent());
    // All eighteen members connect from one address, so the per-address limit is raised.
    server.connections->max_per_ip = 32;
    std::vector<Peer> members;
    for (char c = 'a'; c < 'a' + 18; ++c) {
        members.push_back(member(std::string("member-") + c));
        ASSERT_NE(members.back().session, nullptr);
    }
    // Members 0 and 1 each start one fetch, filling both workers, and queue their second.
    for (int i = 0; i < 2; ++i)
        for (uint64_t id = 1; id <= 2; ++id) ask(members[i], web.url("/slow"), id);
    ASSERT_TRUE(pass_until([&] { return web.requests().size() == 2; }));
    for (int i = 2; i < 17; ++i)
        for (uint64_t id = 1; id <= 2; ++id) ask(members[i], web.url("/slow"), id);
    // Member 17's request finds the queue full and is answered at once, unsuccessfully, carrying
    // only its URL.
    ask(members[17], web.url("/full"), 99);
    const auto answers =
        decode_all<LinkPreviewResponse>(frames_before_pong(*members[17].client), MessageType::LinkPreviewResponse);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].message_id, 99u);
    EXPECT_FALSE(answers[0].ok);
    EXPECT_EQ(answers[0].preview.url, web.url("/full"));
    EXPECT_EQ(answers[0].preview.title + answers[0].preview.site_name, "");
    EXPECT_TRUE(decode_all<LinkPreviewResponse>(frames_before_pong(*members[16].client),
                                                MessageType::LinkPreviewResponse)
                    .empty());

    // Stopping with jobs waiting answers none and ends the held fetches.
    const auto start = Clock::now();
    // Destroying the fetcher drops the waiting jobs unanswered and ends the two silent fetches
    // within 2.5 s; no queued job reaches the page server.
    server.link_previews.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500));
    EXPECT_EQ(web.requests().size(), 2u);
}

// A member holds two requests, waiting or running; his third is answered at
// once without a preview, and his slow pages keep no other member waiting.
TEST_F(LinkPreviewTest, OneMembersSlowPagesLeaveAWorkerToOthers) {
    // Limits raised so the rate limiter does not decide which of Alice's requests are answered.
    server.rate_limiter->set_config(Rate::LinkPreview, {1000, 1000});
    web.reply("/slow", silent());
    web.reply("/fast", body("<title>Fast</title>"));
    Peer alice = member("alice");
    Peer bob = member("bob");
    // Requests 1 and 2 are accepted; 3 and 4 exceed her two held jobs and come back at once,
    // failed, with only the URL.
    for (uint64_t id = 1; id <= 4; ++id) ask(alice, web.url("/slow"), id);
    const auto refused =
        decode_all<LinkPreviewResponse>(frames_before_pong(*alice.client), MessageType::LinkPreviewResponse);
    ASSERT_EQ(refused.size(), 2u);
    for (size_t i = 0; i < refused.size(); ++i) {
        EXPECT_EQ(refused[i].message_id, 3 + i);
        EXPECT_FALSE(refused[i].ok);
        EXPECT_EQ(refused[i].preview.url, web.url("/slow"));
    }
    // Only Alice's first page is fetched: her second waits for it.
    ASSERT_TRUE(pass_until([&] { return web.requests().size() == 1; }));

    ask(bob, web.url("/fast"), 5);
    const LinkPreviewResponse fast = answer(bob);
    EXPECT_EQ(fast.message_id, 5u);
    EXPECT_TRUE(fast.ok);
    EXPECT_EQ(fast.preview.title, "Fast");
    // Alice's second page still waits for her first, which still hangs.
    EXPECT_EQ(requests_for(web, "/slow"), 1u);
    EXPECT_TRUE(decode_all<LinkPreviewResponse>(frames_before_pong(*alice.client), MessageType::LinkPreviewResponse)
                    .empty());
    server.link_previews.reset();
}

// One worker, held while member 1 asks twice and member 2 once: the worker
// takes them member by member, not in the order asked.
TEST_F(LinkPreviewTest, WaitingFetchesAreTakenRoundRobinByMember) {
    Reply hold = body("<title>Held</title>");
    // Nineteen bytes in 2-byte pieces every 100 ms keep the single worker busy for about a second
    // while the other jobs are submitted.
    hold.trickle_bytes = 2;
    hold.trickle_pause_ms = 100;
    web.reply("/hold", hold);
    for (const char* page : {"/a1", "/a2", "/b1"}) web.reply(page, body("<title>T</title>"));
    LinkPreviewFetcher fetcher(1, {});
    auto job = [&](uint32_t user, const std::string& target) {
        LinkPreviewFetcher::Job j;
        j.user_id = user;
        j.data.url = web.url(target);
        return j;
    };
    ASSERT_TRUE(fetcher.submit(job(3, "/hold")));
    ASSERT_TRUE(pass_until([&] { return web.requests().size() == 1; }));
    EXPECT_TRUE(fetcher.submit(job(1, "/a1")));
    EXPECT_TRUE(fetcher.submit(job(1, "/a2")));
    // Member 1 already holds two jobs, so his third is refused.
    EXPECT_FALSE(fetcher.submit(job(1, "/a3")));  // his third
    EXPECT_TRUE(fetcher.submit(job(2, "/b1")));

    std::vector<std::string> order;
    ASSERT_TRUE(pass_until([&] {
        fetcher.drain([&](LinkPreviewFetcher::Done& d) { order.push_back(d.response.preview.url); });
        return order.size() == 4;
    }));
    // After the held job come member 1's first, then member 2's, then member 1's second: taken by
    // member, not by arrival.
    EXPECT_EQ(order, (std::vector<std::string>{web.url("/hold"), web.url("/a1"), web.url("/b1"), web.url("/a2")}));
    // A member whose jobs have all finished may ask twice again.
    EXPECT_TRUE(fetcher.submit(job(1, "/a1")));
    EXPECT_TRUE(fetcher.submit(job(1, "/a2")));
}

TEST_F(LinkPreviewTest, MemberGoneBeforeTheDrainStillLeavesTheRow) {
    Reply slow = body("<head><title>Kept</title></head>");
    // Thirty-two bytes in 8-byte pieces every 100 ms keep the fetch running while Alice
    // disconnects.
    slow.trickle_bytes = 8;
    slow.trickle_pause_ms = 100;
    web.reply("/p", slow);
    Peer alice = member("alice");
    const uint32_t id = alice.session->id;
    ask(alice, web.url("/p"));
    alice.client->close();
    // Her session is gone before the fetch result is drained.
    ASSERT_TRUE(pass_until([&] { return server.connections->get_session(id) == nullptr; }));
    // The row is still written with the page's title, although nobody is left to answer.
    ASSERT_TRUE(pass_until([&] { return rows(web.url("/p")) == 1; }));
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM link_previews WHERE title = 'Kept'"), 1);
}

}  // namespace
}  // namespace orvane::server::test
