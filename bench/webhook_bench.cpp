// Incoming webhooks. The listener's parsers over one whole request in MB/s
// beside a memchr scan of the same bytes (the floor of any byte-level pass).
// Deliveries per second from eight concurrent clients, plain and TLS, one
// request per connection, the drain answering 204 as the main loop would
// (woken by the queue, else every 50 ms), beside a bare accept-read-answer
// server in the same benchmark: thread per connection, no queue, no drain
// (goal: at least 0.8 of it).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/integrations/webhook_listener.h"
#include "server/net/self_signed_cert.h"
#include "server/net/tcp_listener.h"
#include "server/net/tls_context.h"
#include "tests/support/raw_http_client.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace orvane::server;
using orvane::test::http_exchange;
using orvane::test::http_post;

constexpr int CLIENTS = 8;
constexpr int POSTS_PER_CLIENT = 16;

std::string request_with(size_t content_bytes) {
    return http_post("/webhooks/12/" + std::string(64, 'a'),
                     R"({"username":"ci","extra":[1,{"a":null}],"content":")" + std::string(content_bytes, 'x') +
                         R"(\n\u00e9"})");
}

void BM_ParseRequest(benchmark::State& state) {
    const std::string req = request_with(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        webhook_http::HeadVerdict v = webhook_http::check_head(req);
        webhook_http::Delivery d;
        webhook_http::Result refusal;
        bool ok = webhook_http::read_delivery(v.request, req, d, refusal);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(d.content.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * req.size()));
}
BENCHMARK(BM_ParseRequest)->Arg(64)->Arg(4000);

void BM_MemchrScan(benchmark::State& state) {
    const std::string req = request_with(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        const void* hit = std::memchr(req.data(), '\x01', req.size());
        benchmark::DoNotOptimize(hit);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * req.size()));
}
BENCHMARK(BM_MemchrScan)->Arg(64)->Arg(4000);

struct Tls {
    Tls() {
        write_self_signed_pair(dir.file("c.pem"), dir.file("k.pem"));
        ctx = create_server_tls_context(dir.file("c.pem"), dir.file("k.pem"));
    }
    orvane::test::TempDir dir;
    TlsContextPtr ctx;
};
SSL_CTX* tls_context() {
    static Tls tls;
    return tls.ctx.get();
}

// Eight clients posting at once, each from its own loopback address (an
// address holds few slots); false when any answer was not a 204. A
// connection closed unanswered (the previous one's thread had not yet ended,
// so this was a ninth) is retried, as a poster would, and counted.
bool post_rounds(uint16_t port, bool tls, const std::string& req, std::atomic<int64_t>& retries) {
    std::atomic<bool> all_ok{true};
    std::vector<std::thread> clients;
    for (int c = 0; c < CLIENTS; ++c)
        clients.emplace_back([&, source = "127.0.1." + std::to_string(c + 1)] {
            for (int i = 0; i < POSTS_PER_CLIENT; ++i) {
                std::string answer;
                for (int attempt = 0; attempt < 100 && answer.empty(); ++attempt) {
                    if (attempt > 0) ++retries;
                    answer = http_exchange(port, tls, req, 5000, source.c_str());
                }
                if (!answer.starts_with("HTTP/1.1 204")) all_ok = false;
            }
        });
    for (auto& t : clients) t.join();
    return all_ok;
}

// The listener with a main loop that drains when woken, else every 50 ms.
void BM_Deliveries(benchmark::State& state) {
    const bool tls = state.range(0) != 0;
    std::mutex m;
    std::condition_variable cv;
    bool woken = false;
    std::atomic<bool> run{true};
    WebhookListener listener;
    listener.start(0, tls ? tls_context() : nullptr, [&] {
        std::lock_guard lock(m);
        woken = true;
        cv.notify_one();
    });
    std::thread loop([&] {
        while (run) {
            {
                std::unique_lock lock(m);
                cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return woken; });
                woken = false;
            }
            listener.drain([](const WebhookListener::Delivery&, WebhookListener::Answer a) { a({204, ""}); });
        }
    });
    const std::string req = request_with(64);
    std::atomic<int64_t> retries{0};
    for (auto _ : state)
        if (!post_rounds(listener.port(), tls, req, retries)) state.SkipWithError("a post was not answered 204");
    run = false;
    loop.join();
    state.SetItemsProcessed(state.iterations() * CLIENTS * POSTS_PER_CLIENT);
    state.counters["retries"] = static_cast<double>(retries.load());
}
BENCHMARK(BM_Deliveries)->ArgName("tls")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// One request read to its end and answered 204 at once on its own thread.
void bare_connection(int fd, SSL_CTX* ctx) {
    orvane::set_blocking(fd);
    SSL* ssl = ctx ? SSL_new(ctx) : nullptr;
    if (ssl) SSL_set_fd(ssl, fd);
    if (!ssl || SSL_accept(ssl) == 1) {
        std::string buf;
        char chunk[4096];
        size_t want = SIZE_MAX;
        while (buf.size() < want) {
            const int n = ssl ? SSL_read(ssl, chunk, sizeof chunk) : static_cast<int>(::recv(fd, chunk, sizeof chunk, 0));
            if (n <= 0) break;
            buf.append(chunk, static_cast<size_t>(n));
            const size_t end = buf.find("\r\n\r\n");
            const size_t cl = buf.find("Content-Length: ");
            if (end != std::string::npos && cl != std::string::npos) want = end + 4 + std::stoul(buf.substr(cl + 16));
        }
        static const std::string ok = webhook_http::response_bytes(204, "");
        if (ssl) SSL_write(ssl, ok.data(), static_cast<int>(ok.size()));
        else (void)::send(fd, ok.data(), ok.size(), MSG_NOSIGNAL);
        if (ssl) SSL_shutdown(ssl);
    }
    if (ssl) SSL_free(ssl);
    ::close(fd);
}

void BM_BareLoop(benchmark::State& state) {
    const bool tls = state.range(0) != 0;
    SSL_CTX* ctx = tls ? tls_context() : nullptr;
    TcpListener sock;
    sock.open_quietly(0, 16);
    std::atomic<bool> run{true};
    std::atomic<int> live{0};
    std::thread acceptor([&] {
        while (run) {
            pollfd p{sock.socket(), POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            sockaddr_in peer{};
            const int fd = sock.accept(peer);
            if (fd < 0) continue;
            ++live;
            std::thread([fd, ctx, &live] {
                bare_connection(fd, ctx);
                --live;
            }).detach();
        }
    });
    const std::string req = request_with(64);
    std::atomic<int64_t> retries{0};
    for (auto _ : state)
        if (!post_rounds(sock.local_port(), tls, req, retries)) state.SkipWithError("a post was not answered 204");
    run = false;
    acceptor.join();
    while (live > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state.SetItemsProcessed(state.iterations() * CLIENTS * POSTS_PER_CLIENT);
}
BENCHMARK(BM_BareLoop)->ArgName("tls")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// Deliveries from a second address while one address keeps eight hostile
// sockets open, reopening each as soon as the listener closes it (the one
// defence it has): idle, a byte a second (the request head, or a handshake
// record over TLS), or a whole request record trickled a byte a second after
// the handshake. 20 deliveries from 127.0.0.2, one each 500 ms, each on its
// own connection and counted once: how many are answered 204 and the slowest
// answer, from connect to the last byte (goal: 19 of 20, each within 6 s).
enum class Hostile { Idle, Slow, TrickledRecord };

// Holds one hostile socket until the listener closes it or `run` ends.
void hostile_socket(uint16_t port, bool tls, Hostile kind, const std::atomic<bool>& run) {
    orvane::test::RawHttpClient c;
    if (!c.connect(port, tls, kind == Hostile::TrickledRecord, "127.0.0.1")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return;
    }
    std::string bytes;
    if (kind == Hostile::TrickledRecord) bytes = c.seal(request_with(400));
    else if (kind == Hostile::Slow) bytes = tls ? std::string("\x16\x03\x01\x02\x00", 5) + std::string(512, '\x01')
                                                : request_with(400);
    for (size_t sent = 0; run;) {
        if (kind != Hostile::Idle && sent < bytes.size()) {
            if (::send(c.socket(), bytes.data() + sent, 1, MSG_NOSIGNAL) != 1) return;
            ++sent;
        }
        pollfd p{c.socket(), POLLIN, 0};
        if (::poll(&p, 1, 1000) > 0) {
            char sink[512];
            if (::recv(c.socket(), sink, sizeof sink, 0) <= 0) return;  // closed by the listener
        }
    }
}

void BM_DeliveriesUnderAttack(benchmark::State& state) {
    const bool tls = state.range(0) != 0;
    const auto kind = static_cast<Hostile>(state.range(1));
    std::atomic<bool> run{true};
    WebhookListener listener;
    listener.start(0, tls ? tls_context() : nullptr);
    std::thread loop([&] {
        while (run) {
            listener.drain([](const WebhookListener::Delivery&, WebhookListener::Answer a) { a({204, ""}); });
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::vector<std::thread> hostile;
    for (int i = 0; i < 8; ++i)
        hostile.emplace_back([&] {
            while (run) hostile_socket(listener.port(), tls, kind, run);
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // every slot taken once
    const std::string req = request_with(64);
    int answered = 0;
    double slowest_ms = 0;
    for (auto _ : state) {
        for (int i = 0; i < 20; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const std::string answer = http_exchange(listener.port(), tls, req, 8000, "127.0.0.2");
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (answer.starts_with("HTTP/1.1 204")) {
                ++answered;
                slowest_ms = std::max(slowest_ms, ms);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }
    run = false;
    for (auto& t : hostile) t.join();
    loop.join();
    state.counters["answered"] = answered;
    state.counters["slowest_ms"] = slowest_ms;
}
BENCHMARK(BM_DeliveriesUnderAttack)
    ->ArgNames({"tls", "hostile"})
    ->Args({1, static_cast<int>(Hostile::Idle)})
    ->Args({1, static_cast<int>(Hostile::Slow)})
    ->Args({1, static_cast<int>(Hostile::TrickledRecord)})
    ->Args({0, static_cast<int>(Hostile::Idle)})
    ->Args({0, static_cast<int>(Hostile::Slow)})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
