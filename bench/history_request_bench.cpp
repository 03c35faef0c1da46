// The history requests end to end on the shared 1,000,000-message fixture,
// through an in-process server on a copy of it: the access check, the page
// with its extras, the poll states of the page's polls, and the framing onto a
// logged-in session's connection. A history page of 50 and a backlog of 500
// at random points; each reports p50 and p99 per request, the statements a
// request runs and the bytes it queues. The replies are drained outside the
// timing so the output buffer stays small.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include "bench/latency_counters.h"
#include "bench/message_fixture.h"
#include "bench/quiet_stdout.h"
#include "common/protocol/channel_records.h"
#include "common/protocol/records.h"
#include "server/net/connection_manager.h"
#include "server/core/orvane_server.h"
#include "server/net/tcp_connection.h"
#include "tests/support/statement_trace.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_config.h"

using namespace orvane;
using namespace orvane::server;
namespace fx = orvane::bench;

namespace {

// A server on a private copy of the fixture, with one member logged in over a
// socket pair whose far end the benchmark reads.
struct HistoryServer {
    ::orvane::test::TempDir dir;
    std::unique_ptr<OrvaneServer> server;
    ClientSession* member = nullptr;
    int peer = -1;

    bool start() {
        const std::string& fixture = fx::message_fixture_path();
        if (fixture.empty()) return false;
        const server::ServerConfig config = ::orvane::test::server_test_config(dir);
        std::error_code ec;
        std::filesystem::copy_file(fixture, config.db_path, ec);
        if (ec) return false;
        fx::QuietStdout quiet;
        server = std::make_unique<OrvaneServer>(config);
        if (!server->init()) return false;
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) return false;
        peer = fds[1];
        sockaddr_in from{};
        from.sin_family = AF_INET;
        member = &server->connections->adopt_connection(std::make_unique<TcpConnection>(fds[0]), from);
        // A fixture member, marked logged in as a login would leave it.
        member->user_id = 7;
        member->username = "member7";
        member->authenticated = true;
        member->version_checked = true;
        return true;
    }
    ~HistoryServer() {
        if (peer >= 0) close(peer);
    }

    // Bytes the member's connection received since the last drain.
    int64_t drain() {
        server->connections->flush_all();
        int64_t total = 0;
        char buf[65536];
        ssize_t n;
        while ((n = read(peer, buf, sizeof buf)) > 0) total += n;
        return total;
    }
};

// One server for the program: copying the fixture takes seconds.
HistoryServer* history_server(benchmark::State& state) {
    static std::unique_ptr<HistoryServer> shared = [] {
        auto s = std::make_unique<HistoryServer>();
        if (!s->start()) s.reset();
        return s;
    }();
    if (!shared) state.SkipWithError("starting a server on the message fixture failed");
    return shared.get();
}

// A random message index past the first pages, so every page is full.
int64_t random_index(std::mt19937_64& rng) {
    return std::uniform_int_distribution<int64_t>(1000, fx::FIXTURE_MESSAGES - 1000)(rng);
}

// Times `request(index)` per iteration, then counts the statements of a few
// more and reports them per request with the bytes queued per request.
template <typename Request>
void run_requests(benchmark::State& state, HistoryServer& h, Request&& request) {
    fx::QuietStdout quiet;
    std::mt19937_64 rng(26);
    std::vector<double> us;
    int64_t bytes = 0;
    h.drain();
    for (auto _ : state) {
        const int64_t index = random_index(rng);
        const auto start = std::chrono::steady_clock::now();
        request(index);
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        state.PauseTiming();
        bytes += h.drain();
        state.ResumeTiming();
    }
    if (bytes == 0) {
        state.SkipWithError("the requests were answered with nothing");
        return;
    }
    constexpr int kTraced = 50;
    const auto trace = ::orvane::test::trace_statements(*h.server->db, [&] {
        for (int i = 0; i < kTraced; ++i) {
            request(random_index(rng));
            h.drain();
        }
    });
    fx::report_latency(state, us);
    state.counters["statements"] = static_cast<double>(trace.count) / kTraced;
    state.counters["bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}

template <typename Record>
void call(HistoryServer& h, void (OrvaneServer::*handler)(ClientSession&, BinaryReader&), const Record& record) {
    BinaryWriter w;
    serialize(w, record);
    BinaryReader r(w.data());
    (h.server.get()->*handler)(*h.member, r);
}

// A page of 50 older than a random message of its channel.
void BM_HistoryRequest50(benchmark::State& state) {
    HistoryServer* h = history_server(state);
    if (h == nullptr) return;
    run_requests(state, *h, [&](int64_t index) {
        call(*h, &OrvaneServer::handle_message_history,
             TextMessageHistoryRequest{fx::fixture_channel(index), fx::FIXTURE_BASE_MS + index, 50});
    });
}
BENCHMARK(BM_HistoryRequest50)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// A catch-up of 500 after a random message of its channel.
void BM_BacklogRequest500(benchmark::State& state) {
    HistoryServer* h = history_server(state);
    if (h == nullptr) return;
    run_requests(state, *h, [&](int64_t index) {
        call(*h, &OrvaneServer::handle_channel_backlog_since,
             ChannelBacklogSinceRequest{fx::fixture_channel(index), static_cast<uint64_t>(index + 1), 500});
    });
}
BENCHMARK(BM_BacklogRequest500)->Unit(benchmark::kMicrosecond)->Iterations(500);

}  // namespace
