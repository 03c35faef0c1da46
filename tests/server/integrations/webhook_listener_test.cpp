// The listener in process over real sockets, plain and TLS: answers carried
// back, the limits on slots, addresses, head and queue, slots taken from
// requests not read whole, the waits, and stop. The test thread plays the
// main thread's part through a drainer thread (the one caller of drain).
// Waits are shortened through Timing. Clients that must be live at once
// connect from addresses of their own (127.0.2.x), as an address holds two
// connections at most.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/integrations/webhook_listener.h"
#include "server/net/self_signed_cert.h"
#include "server/net/tls_context.h"
#include "tests/support/raw_http_client.h"
#include "tests/support/temp_dir.h"

namespace orvane::server::test {
namespace {

using orvane::test::http_exchange;
using orvane::test::http_post;
using orvane::test::closed_within;
using orvane::test::RawHttpClient;
using orvane::test::TempDir;
using Result = WebhookListener::Result;
using Delivery = WebhookListener::Delivery;

const std::string POST_HI = http_post("/webhooks/12/abc123", R"({"content":"hi"})");

std::string answer_of(int status, const std::string& message) { return webhook_http::response_bytes(status, message); }

// The loopback address of client `i`, one per client that is live at once.
std::string source(int i) { return "127.0.2." + std::to_string(i + 1); }

// The address of the `i`th post of a sender among squatters: two in turn, so
// that the posts before, maybe still closing, never fill an address's slots.
std::string sender(int i) { return "127.0.4." + std::to_string(1 + i % 2); }

class Listener : public ::testing::Test {
public:
    void TearDown() override {
        stop_drainer();
        listener.reset();
    }

    void start(bool tls, WebhookListener::Timing timing = {2000, 2000}) {
        if (tls && !tls_ctx) {
            ASSERT_TRUE(write_self_signed_pair(dir.file("c.pem"), dir.file("k.pem")));
            tls_ctx = create_server_tls_context(dir.file("c.pem"), dir.file("k.pem"));
            ASSERT_TRUE(tls_ctx);
        }
        stop_drainer();
        listener = std::make_unique<WebhookListener>(timing);
        ASSERT_TRUE(listener->start(0, tls ? tls_ctx.get() : nullptr));
        ASSERT_TRUE(listener->running());
        port = listener->port();
        this->tls = tls;
        drainer_on = true;
        drainer = std::thread([this] {
            while (drainer_on) {
                if (draining) listener->drain([this](const Delivery& d, WebhookListener::Answer a) { take(d, a); });
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    void stop_drainer() {
        drainer_on = false;
        if (drainer.joinable()) drainer.join();
    }
    void take(const Delivery& d, const WebhookListener::Answer& a) {
        std::lock_guard lock(mutex);
        seen.push_back(d);
        if (hold) held.push_back(a);
        else if (reply.status != 0) a(reply);
        // status 0: the answer is dropped unanswered
    }
    size_t seen_count() {
        std::lock_guard lock(mutex);
        return seen.size();
    }
    bool wait_seen(size_t n) {
        for (int i = 0; i < 1000 && seen_count() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return seen_count() >= n;
    }
    // Without `from`, each exchange takes the next of eight addresses: the
    // connections before it may still be closing, and two of them would fill
    // their address's slots.
    std::string exchange(const std::string& request, int timeout_ms = 5000, std::string from = "") {
        if (from.empty()) from = "127.0.5." + std::to_string(1 + next_sender++ % 8);
        return http_exchange(port, tls, request, timeout_ms, from.c_str());
    }
    // Runs `n` exchanges at once, each from its own address; their answers in
    // lane order.
    std::vector<std::string> at_once(int n, const std::string& request) {
        std::vector<std::string> out(static_cast<size_t>(n));
        std::vector<std::thread> lanes;
        for (int i = 0; i < n; ++i)
            lanes.emplace_back([&, i] { out[static_cast<size_t>(i)] = exchange(request, 5000, source(i)); });
        for (auto& t : lanes) t.join();
        return out;
    }

    TempDir dir;
    TlsContextPtr tls_ctx;
    std::unique_ptr<WebhookListener> listener;
    uint16_t port = 0;
    bool tls = false;
    int next_sender = 0;
    std::thread drainer;
    std::atomic<bool> drainer_on{false};
    std::atomic<bool> draining{true};
    std::mutex mutex;
    std::vector<Delivery> seen;
    std::vector<WebhookListener::Answer> held;
    Result reply{204, ""};
    bool hold = false;
};

TEST_F(Listener, CarriesEachPostToTheDrainAndItsAnswerBack) {
    for (bool with_tls : {false, true}) {
        SCOPED_TRACE(with_tls ? "TLS" : "plain");
        start(with_tls);
        reply = {204, ""};
        EXPECT_EQ(exchange(POST_HI),
                  "HTTP/1.1 204 No Content\r\nContent-Type: application/json\r\nContent-Length: 0\r\n"
                  "Connection: close\r\n\r\n");
        ASSERT_EQ(seen_count(), 1u);
        EXPECT_EQ(seen[0].webhook_id, 12u);
        EXPECT_EQ(seen[0].token, "abc123");
        EXPECT_EQ(seen[0].content, "hi");
        EXPECT_EQ(seen[0].username, "");

        reply = {401, "invalid token"};
        EXPECT_EQ(exchange(POST_HI), answer_of(401, "invalid token"));
        reply = {0, ""};  // the drain drops its answer
        EXPECT_EQ(exchange(POST_HI), answer_of(500, "could not store message"));
        // Refused by the listener itself: the drain never sees them.
        EXPECT_EQ(exchange("GET /webhooks/12/abc123 HTTP/1.1\r\nContent-Length: 0\r\n\r\n"), answer_of(405, "use POST"));
        EXPECT_EQ(exchange(http_post("/webhooks/12/ab-c", "{}")), answer_of(404, "unknown webhook"));
        EXPECT_EQ(exchange(http_post("/webhooks/12/abc", "{}")),
                  answer_of(400, "expected a JSON object with a \"content\" string"));
        EXPECT_EQ(seen_count(), 3u);
        seen.clear();
    }
}

TEST_F(Listener, HeadLimitShortBodyAndExtraBytes) {
    start(false, {300, 2000});
    EXPECT_EQ(exchange(std::string(8193, 'a')), answer_of(413, "headers too large"));
    // The empty line arrives in the read that crosses 8192 bytes.
    const std::string body = R"({"content":"long"})";
    std::string head = "POST /webhooks/3/t HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\nX: ";
    head += std::string(8190 - head.size(), 'x') + "\r\n\r\n";
    EXPECT_EQ(exchange(head + body + "ignored tail"), answer_of(204, ""));
    ASSERT_EQ(seen_count(), 1u);
    EXPECT_EQ(seen[0].content, "long");

    // A body shorter than its length, then silence: closed without a word.
    RawHttpClient c;
    ASSERT_TRUE(c.connect(port, false));
    ASSERT_TRUE(c.send("POST /webhooks/3/t HTTP/1.1\r\nContent-Length: 20\r\n\r\n{\"con"));
    EXPECT_EQ(c.read_to_close(3000), std::optional<std::string>(""));
    EXPECT_EQ(seen_count(), 1u);
}

// Two connections from each of `addresses` (127.0.3.x) that never finish a
// request, each opened again as soon as the listener closes it: idle ones
// send nothing (not even a TLS hello), slow ones a header line every 50 ms;
// stalled ones a whole head announcing 1000 bytes of body and then nothing,
// trickling ones that head and then a body byte every 50 ms.
class Squatters {
public:
    enum class Kind { Idle, Slow, StalledHead, TrickledBody };
    Squatters(uint16_t port, bool tls, Kind kind, int addresses) {
        for (int a = 0; a < addresses; ++a)
            for (int k = 0; k < 2; ++k) lanes_.emplace_back([=, this] { squat(port, tls, kind, a); });
    }
    ~Squatters() {
        on_ = false;
        for (auto& t : lanes_) t.join();
    }
    // Every lane has held a connection at least once.
    bool wait_all_in() {
        for (int i = 0; i < 1000 && in_ < static_cast<int>(lanes_.size()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return in_ >= static_cast<int>(lanes_.size());
    }

private:
    void squat(uint16_t port, bool tls, Kind kind, int address) {
        const std::string from = "127.0.3." + std::to_string(address + 1);
        const bool idle = kind == Kind::Idle;
        std::string opening;
        if (kind == Kind::Slow) opening = "POST /webhooks/1/t HTTP/1.1\r\n";
        if (kind == Kind::StalledHead || kind == Kind::TrickledBody)
            opening = "POST /webhooks/1/t HTTP/1.1\r\nContent-Length: 1000\r\n\r\n";
        bool counted = false;
        while (on_) {
            RawHttpClient c;
            if (!c.connect(port, tls, /*handshake=*/!idle, from.c_str()) || (!idle && !c.send(opening)) ||
                closed_within(c.socket(), 20))
                continue;
            if (!counted) ++in_;
            counted = true;
            for (int line = 0; on_ && !closed_within(c.socket(), 50); ++line) {
                if (kind == Kind::Slow && !c.send("X-Line-" + std::to_string(line) + ": 1\r\n")) break;
                if (kind == Kind::TrickledBody && !c.send("x")) break;
            }
        }
    }

    std::atomic<bool> on_{true};
    std::atomic<int> in_{0};
    std::vector<std::thread> lanes_;
};

// Every slot held by a silent connection: a new one takes the oldest's slot,
// which is closed unanswered (not a TLS byte), and the rest keep theirs.
TEST_F(Listener, NewConnectionTakesTheSlotOfTheOldestSilentOne) {
    start(true, {3000, 2000});
    std::vector<std::unique_ptr<RawHttpClient>> silent;
    for (int i = 0; i < WebhookListener::MAX_CONNECTIONS; ++i) {
        silent.push_back(std::make_unique<RawHttpClient>());
        ASSERT_TRUE(silent.back()->connect(port, true, /*handshake=*/false, source(i).c_str()));
    }
    EXPECT_EQ(exchange(POST_HI, 5000, source(8)), answer_of(204, ""));
    EXPECT_EQ(silent[0]->read_to_close(2000), std::optional<std::string>(""));
    for (size_t i = 1; i < silent.size(); ++i) EXPECT_FALSE(closed_within(silent[i]->socket(), 0)) << i;
    silent.clear();  // their threads end at the close
    // The slots came back: eight at once are served again.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const std::string& a : at_once(8, POST_HI)) EXPECT_EQ(a, answer_of(204, ""));
}

// Squatters from four addresses, two sockets each, reopened at once, hold
// every slot: a sender from other addresses still has every delivery served.
TEST_F(Listener, SquattersFromFourAddressesLeaveASenderItsDeliveries) {
    for (bool with_tls : {false, true})
        for (bool slow : {false, true}) {
            SCOPED_TRACE(std::string(with_tls ? "TLS" : "plain") + (slow ? ", slow" : ", idle"));
            start(with_tls, {2000, 2000});
            Squatters squatters(port, with_tls, slow ? Squatters::Kind::Slow : Squatters::Kind::Idle, 4);
            ASSERT_TRUE(squatters.wait_all_in());
            int served = 0;
            for (int i = 0; i < 10; ++i) served += exchange(POST_HI, 3000, sender(i)) == answer_of(204, "");
            EXPECT_EQ(served, 10);
        }
}

// Squatters whose heads are whole but whose bodies stall or trickle hold
// every slot, reopened at once: a sender from other addresses still has
// every delivery served. The deadline outlasts the run, so the squatters'
// slots change hands only as the sender takes them.
TEST_F(Listener, StalledOrTrickledBodiesLeaveASenderItsDeliveries) {
    for (bool with_tls : {false, true})
        for (auto kind : {Squatters::Kind::StalledHead, Squatters::Kind::TrickledBody}) {
            SCOPED_TRACE(std::string(with_tls ? "TLS" : "plain") +
                         (kind == Squatters::Kind::StalledHead ? ", stalled head" : ", trickled body"));
            start(with_tls, {30000, 2000});
            Squatters squatters(port, with_tls, kind, 4);
            ASSERT_TRUE(squatters.wait_all_in());
            int served = 0;
            for (int i = 0; i < 10; ++i) served += exchange(POST_HI, 5000, sender(i)) == answer_of(204, "");
            EXPECT_EQ(served, 10);
            EXPECT_EQ(seen_count(), 10u);  // no squatter's request got through
            listener->stop();  // the squatters' sockets close before they go
            std::lock_guard lock(mutex);
            seen.clear();
        }
}

// Only a request read whole keeps its slot while its answer is awaited: a
// new connection takes a silent one's slot first (no grace here), then that
// of one whose body is still coming, even an older one, and is closed when
// every request was read whole.
TEST_F(Listener, WholeRequestsKeepTheirSlots) {
    start(false, {10000, 10000, /*head_grace_ms=*/0});
    hold = true;
    const std::string body = R"({"content":"hi"})";
    const std::string head = "POST /webhooks/12/abc123 HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\n\r\n";
    std::vector<std::unique_ptr<RawHttpClient>> c;
    const auto open = [&](int i) {
        c.push_back(std::make_unique<RawHttpClient>());
        return c.back()->connect(port, false, true, source(i).c_str());
    };
    // The oldest has sent its head and part of its body.
    ASSERT_TRUE(open(0));
    ASSERT_TRUE(c[0]->send(head + body.substr(0, 3)));
    for (int i = 1; i <= 6; ++i) ASSERT_TRUE(open(i) && c.back()->send(POST_HI));
    ASSERT_TRUE(wait_seen(6));
    ASSERT_TRUE(open(7));  // the newest, silent
    ASSERT_TRUE(open(8) && c[8]->send(POST_HI));
    ASSERT_TRUE(wait_seen(7));
    EXPECT_EQ(c[7]->read_to_close(3000), std::optional<std::string>(""));
    EXPECT_FALSE(closed_within(c[0]->socket(), 200)) << "the older body still coming kept its slot";
    // No silent one is left: the body still coming loses its slot.
    ASSERT_TRUE(open(9) && c[9]->send(POST_HI));
    ASSERT_TRUE(wait_seen(8));
    EXPECT_EQ(c[0]->read_to_close(3000), std::optional<std::string>(""));
    // Every slot's request is whole: nothing left to take.
    ASSERT_TRUE(open(10));
    EXPECT_EQ(c[10]->read_to_close(3000), std::optional<std::string>(""));

    {
        std::lock_guard lock(mutex);
        for (auto& a : held) a({204, ""});
        held.clear();
    }
    for (size_t i : {1, 2, 3, 4, 5, 6, 8, 9}) EXPECT_EQ(c[i]->read_to_close(3000), answer_of(204, "")) << i;
    EXPECT_EQ(seen_count(), 8u);  // the evicted body never reached the drain
}

// A silent connection in its grace (as a sender in its TLS handshake is)
// keeps its slot while an older request is incomplete, whatever it sent.
TEST_F(Listener, SilentNewcomerGoesAfterOlderIncompleteRequests) {
    start(false, {10000, 10000, /*head_grace_ms=*/60000});
    hold = true;
    std::vector<std::unique_ptr<RawHttpClient>> c;
    const auto open = [&](int i) {
        c.push_back(std::make_unique<RawHttpClient>());
        return c.back()->connect(port, false, true, source(i).c_str());
    };
    ASSERT_TRUE(open(0));  // the oldest: a head and part of its body
    ASSERT_TRUE(c[0]->send("POST /webhooks/12/abc123 HTTP/1.1\r\nContent-Length: 16\r\n\r\n{\"co"));
    for (int i = 1; i <= 6; ++i) ASSERT_TRUE(open(i) && c.back()->send(POST_HI));
    ASSERT_TRUE(wait_seen(6));
    ASSERT_TRUE(open(7));  // the newest, silent
    ASSERT_TRUE(open(8) && c[8]->send(POST_HI));
    ASSERT_TRUE(wait_seen(7));
    EXPECT_EQ(c[0]->read_to_close(3000), std::optional<std::string>(""));
    EXPECT_FALSE(closed_within(c[7]->socket(), 200)) << "the newcomer lost its slot in its grace";
    // The only incomplete request left is the newcomer's.
    ASSERT_TRUE(open(9) && c[9]->send(POST_HI));
    ASSERT_TRUE(wait_seen(8));
    EXPECT_EQ(c[7]->read_to_close(3000), std::optional<std::string>(""));

    {
        std::lock_guard lock(mutex);
        for (auto& a : held) a({204, ""});
        held.clear();
    }
    for (size_t i : {1, 2, 3, 4, 5, 6, 8, 9}) EXPECT_EQ(c[i]->read_to_close(3000), answer_of(204, "")) << i;
}

// A connection whose answer was written holds nothing a newcomer must wait
// for, however long its client keeps the socket open: its slot goes first,
// and it does not count against its address. An address that loses an
// answered slot while it holds another connection is paused like one cut.
// The linger outlasts the test, so only the newcomers free the slots.
TEST_F(Listener, AnsweredConnectionsGiveTheirSlotsUp) {
    const std::string get = "GET /webhooks/12/abc123 HTTP/1.1\r\n\r\n";
    const auto fresh = [](int i) { return "127.0.3." + std::to_string(i + 1); };
    for (bool with_tls : {false, true}) {
        SCOPED_TRACE(with_tls ? "TLS" : "plain");
        start(with_tls, {10000, 10000, 1000, /*linger_ms=*/60000});
        // Two from each of four addresses, refused at the head or answered by
        // the drain; each client keeps its socket open.
        std::vector<std::unique_ptr<RawHttpClient>> kept;
        const auto answered = [&](const std::string& from, const std::string& request) {
            kept.push_back(std::make_unique<RawHttpClient>());
            RawHttpClient& c = *kept.back();
            if (!c.connect(port, with_tls, true, from.c_str()) || !c.send(request)) return std::string("not sent");
            // Our side closes only once the slot is marked answered.
            return c.read_to_close(3000).value_or("no close");
        };
        for (int i = 0; i < WebhookListener::MAX_CONNECTIONS; ++i)
            EXPECT_EQ(answered(source(i / 2), i % 2 ? get : POST_HI),
                      i % 2 ? answer_of(405, "use POST") : answer_of(204, ""))
                << i;
        // Takes the oldest answered slot, source(0)'s first, and keeps its own.
        EXPECT_EQ(answered(fresh(0), POST_HI), answer_of(204, ""));
        // Every slot is held, each answered: source(0) may take none now.
        EXPECT_EQ(exchange(POST_HI, 3000, source(0)), "");
        // Its two answered connections do not hold source(1) back.
        EXPECT_EQ(exchange(POST_HI, 5000, source(1)), answer_of(204, ""));
        std::vector<std::string> out(8);
        std::vector<std::thread> lanes;
        for (int i = 0; i < 8; ++i)
            lanes.emplace_back([&, i] { out[static_cast<size_t>(i)] = exchange(POST_HI, 5000, fresh(i + 1)); });
        for (auto& t : lanes) t.join();
        for (const std::string& a : out) EXPECT_EQ(a, answer_of(204, ""));
        listener->stop();  // the kept sockets close before they go
    }
}

TEST_F(Listener, FullQueueIsBusyAndLateAnswersAreStillHandled) {
    start(false, {2000, 50});
    draining = false;
    // 64 posts each wait 50 ms in vain and are answered "server busy", but
    // stay queued; four lanes keep well under the thread limit.
    std::vector<std::thread> lanes;
    std::atomic<int> server_busy{0};
    for (int lane = 0; lane < 4; ++lane)
        lanes.emplace_back([&, lane] {
            for (int i = 0; i < 16; ++i)
                if (exchange(POST_HI, 5000, source(lane + 4 * (i % 2))) == answer_of(503, "server busy"))
                    ++server_busy;
        });
    for (auto& t : lanes) t.join();
    EXPECT_EQ(server_busy.load(), 64);
    EXPECT_EQ(exchange(POST_HI), answer_of(503, "busy"));
    draining = true;
    EXPECT_TRUE(wait_seen(64));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(seen_count(), 64u);  // the refused one was never queued
}

TEST_F(Listener, StopAnswersQueuedPostsAndEndsReads) {
    start(true, {3000, 3000});
    draining = false;
    std::vector<std::string> answers(3);
    std::vector<std::thread> lanes;
    for (size_t i = 0; i < answers.size(); ++i)
        lanes.emplace_back([&, i] { answers[i] = exchange(POST_HI, 5000, source(static_cast<int>(i))); });
    RawHttpClient reading;  // still sending its head when the stop comes
    ASSERT_TRUE(reading.connect(port, true));
    ASSERT_TRUE(reading.send("POST /webhooks/1/t HTTP/1.1\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the posts are queued

    const auto before = std::chrono::steady_clock::now();
    listener->stop();
    EXPECT_FALSE(listener->running());
    for (auto& t : lanes) t.join();
    for (const std::string& a : answers) {
        EXPECT_TRUE(a.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << a;
        EXPECT_TRUE(a.ends_with("\r\n\r\n{\"error\":\"shutting down\"}")) << a;
    }
    EXPECT_EQ(reading.read_to_close(2500), std::optional<std::string>(""));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(2500));
}

// The threads of this process, counted from /proc.
size_t thread_count() {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++n;
    }
    return n;
}

// A connection answered by the stop lingers for its client's close, and one
// still reading its head is cut: once stop returns, neither thread runs.
TEST_F(Listener, StopReturnsOnceEveryConnectionThreadHasEnded) {
    start(false, {3000, 3000});
    draining = false;
    const size_t before = thread_count();  // with the accept thread
    RawHttpClient queued, reading;
    ASSERT_TRUE(queued.connect(port, false, true, source(0).c_str()));
    ASSERT_TRUE(queued.send(POST_HI));
    ASSERT_TRUE(reading.connect(port, false, true, source(1).c_str()));
    ASSERT_TRUE(reading.send("POST /webhooks/1/t HTTP/1.1\r\n"));
    for (int i = 0; i < 1000 && thread_count() < before + 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(thread_count(), before + 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the post is queued

    listener->stop();
    EXPECT_EQ(thread_count(), before - 1);  // the accept thread and both connections are gone
    const std::optional<std::string> answer = queued.read_to_close(2000);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ends_with("\r\n\r\n{\"error\":\"shutting down\"}")) << *answer;
    EXPECT_EQ(reading.read_to_close(2000), std::optional<std::string>(""));
}

TEST_F(Listener, HandshakeThatNeverEndsIsClosedAtTheDeadline) {
    start(true, {400, 2000});
    RawHttpClient c;
    ASSERT_TRUE(c.connect(port, true, /*handshake=*/false));
    ASSERT_TRUE(c.send(std::string("\x16\x03\x01", 3)));  // the start of a record, never finished
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(c.read_to_close(3000), std::optional<std::string>(""));
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(300));
}

TEST_F(Listener, ClientGoneBeforeItsAnswer) {
    for (bool with_tls : {false, true}) {
        SCOPED_TRACE(with_tls ? "TLS" : "plain");
        start(with_tls, {2000, 2000});
        hold = true;
        std::vector<std::unique_ptr<RawHttpClient>> gone;
        for (int i = 0; i < 4; ++i) {
            gone.push_back(std::make_unique<RawHttpClient>());
            ASSERT_TRUE(gone.back()->connect(port, with_tls, true, source(i).c_str()));
            ASSERT_TRUE(gone.back()->send(POST_HI));
        }
        ASSERT_TRUE(wait_seen(4));
        gone.clear();  // vanish while the answers are held
        {
            std::lock_guard lock(mutex);
            for (auto& a : held) a({204, ""});
            held.clear();
        }
        hold = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (const std::string& a : at_once(8, POST_HI)) EXPECT_EQ(a, answer_of(204, ""));
        seen.clear();
    }
}

// A request record sent a byte at a time, each well inside any per-read
// wait: the connection still ends at its deadline, in the middle of the
// record, unanswered.
TEST_F(Listener, TrickledTlsRecordIsClosedAtTheDeadline) {
    start(true, {500, 2000});
    RawHttpClient c;
    ASSERT_TRUE(c.connect(port, true));
    const std::string record = c.seal(http_post("/webhooks/12/abc123", R"({"content":")" + std::string(600, 'x') + "\"}"));
    ASSERT_GT(record.size(), 600u);
    size_t sent = 0;
    bool closed = false;
    while (sent < record.size() && !closed) {
        if (::send(c.socket(), record.data() + sent, 1, MSG_NOSIGNAL) != 1) break;  // reset: closed
        ++sent;
        pollfd p{c.socket(), POLLIN, 0};
        char sink[256];
        if (::poll(&p, 1, 20) > 0) closed = ::recv(c.socket(), sink, sizeof sink, 0) <= 0;  // its close notify first
    }
    EXPECT_LT(sent, record.size()) << "the listener read the whole record";
    EXPECT_EQ(seen_count(), 0u);
}

TEST_F(Listener, ThirdConnectionFromOneAddressIsClosedWhileAnotherIsServed) {
    start(false, {10000, 2000});
    RawHttpClient idle1, idle2, third;
    ASSERT_TRUE(idle1.connect(port, false, true, "127.0.0.1"));
    ASSERT_TRUE(idle2.connect(port, false, true, "127.0.0.1"));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(third.connect(port, false, true, "127.0.0.1"));
    EXPECT_EQ(third.read_to_close(5000), std::optional<std::string>("")) << "closed at once, unanswered";
    EXPECT_EQ(exchange(POST_HI, 5000, "127.0.0.2"), answer_of(204, ""));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[Webhooks] Closed connections from an address that already held 2: 1 (last: 127.0.0.1)\n");

    // A closed connection gives its address a slot back.
    idle1.close();
    std::string answer;
    for (int i = 0; i < 100 && answer.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        answer = exchange(POST_HI, 5000, "127.0.0.1");
    }
    EXPECT_EQ(answer, answer_of(204, ""));
}

}  // namespace
}  // namespace orvane::server::test
