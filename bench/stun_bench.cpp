// STUN/TURN engine figures over loopback UDP: Binding requests answered per
// second by the engine thread next to a bare echo loop on the same kind of
// socket (IP_PKTINFO receive, send from the local address, one thread), both
// driven by one client keeping a window of requests in flight; and the
// allocations held per MB of resident memory (descriptor limit raised, one
// client socket per allocation, since each needs its own 5-tuple).
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/quiet_stdout.h"
#include "server/net/udp_socket.h"
#include "server/voice/turn_server.h"
#include "tests/server/voice/stun_client.h"

using namespace orvane;
using orvane::bench::QuietStdout;
using orvane::server::UdpSocket;
namespace stun = orvane::server::stun;

namespace {

constexpr int WINDOW = 32;  // requests in flight

// Sends WINDOW requests, then reads their answers; the answers that came.
int round_trip(int fd, const std::vector<uint8_t>& request, std::vector<uint8_t>& buffer) {
    for (int i = 0; i < WINDOW; ++i) ::send(fd, request.data(), request.size(), 0);
    int got = 0;
    while (got < WINDOW) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) break;
        while (::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) ++got;
    }
    return got;
}

int client_socket(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    return fd;
}

void drive(benchmark::State& state, uint16_t port) {
    const int fd = client_socket(port);
    test::Client c(port);
    const std::vector<uint8_t> request = c.bare(stun::METHOD_BINDING, {}, test::fresh_id(), true);
    std::vector<uint8_t> buffer(2048);
    int64_t answered = 0;
    for (auto _ : state) answered += round_trip(fd, request, buffer);
    ::close(fd);
    state.SetItemsProcessed(answered);
    state.counters["answered_per_s"] = benchmark::Counter(static_cast<double>(answered), benchmark::Counter::kIsRate);
}

void BM_BindingAnswered(benchmark::State& state) {
    QuietStdout quiet;
    server::TurnServerConfig c;
    c.realm = "mivra";
    auto server = server::TurnServer::create(c);
    if (!server) return state.SkipWithError("cannot bind");
    drive(state, server->port());
}
BENCHMARK(BM_BindingAnswered)->UseRealTime();

// The floor: the same socket calls with nothing in between.
void BM_BareEcho(benchmark::State& state) {
    QuietStdout quiet;
    UdpSocket s;
    if (!s.bind(0, false) || !s.report_local_address()) return state.SkipWithError("cannot bind");
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        std::vector<uint8_t> buffer(65536);
        while (!stop.load()) {
            pollfd p{s.socket(), POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            for (int n = 0; n < 64; ++n) {
                sockaddr_in from{};
                in_addr local{};
                const int len = s.recv_from_to(buffer.data(), buffer.size(), from, local);
                if (len < 0) break;
                s.send_from(buffer.data(), static_cast<size_t>(len), from, local);
            }
        }
    });
    drive(state, s.local_port());
    stop = true;
    echo.join();
}
BENCHMARK(BM_BareEcho)->UseRealTime();

long resident_kb() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Allocations held per MB of resident memory: `range(0)` allocations, one
// client socket each, two per user as issued.
void BM_AllocationsPerMb(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < static_cast<rlim_t>(2 * count + 64)) return state.SkipWithError("descriptor limit too low");
    QuietStdout quiet;
    for (auto _ : state) {
        server::TurnServerConfig c;
        c.realm = "mivra";
        c.max_allocations = count;
        auto server = server::TurnServer::create(c);
        if (!server) return state.SkipWithError("cannot bind");
        std::vector<std::unique_ptr<test::Client>> clients;
        clients.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            const std::string user = "mivra-" + std::to_string(i / 2);
            if (i % 2 == 0) server->add_credentials(user, "pw", 2, 21600000);
            clients.push_back(std::make_unique<test::Client>(server->port(), user, "pw"));
        }
        const long before = resident_kb();
        int held = 0;
        for (auto& client : clients) held += client->allocate().code() == 0;
        const long after = resident_kb();
        state.counters["held"] = held;
        state.counters["allocations_per_MB"] =
            after > before ? held / (static_cast<double>(after - before) / 1024.0) : 0.0;
    }
}
BENCHMARK(BM_AllocationsPerMb)->Arg(4000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
