// STUN/TURN engine figures over loopback UDP: Binding requests answered per
// second by the engine thread next to a bare echo loop on the same kind of
// socket (IP_PKTINFO receive, send from the local address, one thread), both
// driven by one client keeping a window of requests in flight; 160-byte
// datagrams relayed through one allocation (ChannelData from the client to an
// echoing peer and back as ChannelData) next to a bare forwarder thread doing
// the same header work between the same kind of sockets; and the allocations
// held per MB of resident memory (descriptor limit raised, one client socket
// per allocation, since each needs its own 5-tuple).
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

constexpr size_t PAYLOAD = 160;
constexpr uint16_t CHANNEL = 0x4000;

// A peer that sends every datagram back where it came from, until stopped.
class EchoPeer {
public:
    EchoPeer() {
        socket_.bind(0, false);
        thread_ = std::thread([this] {
            std::vector<uint8_t> buffer(2048);
            while (!stop_.load()) {
                if (!socket_.wait_readable(50)) continue;
                sockaddr_in from{};
                for (int len; (len = socket_.recv_from(buffer.data(), buffer.size(), from)) >= 0;)
                    socket_.send_to(buffer.data(), static_cast<size_t>(len), from);
            }
        });
    }
    ~EchoPeer() {
        stop_ = true;
        thread_.join();
    }
    sockaddr_in address() const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(socket_.local_port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }

private:
    UdpSocket socket_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::vector<uint8_t> channel_datagram() {
    std::vector<uint8_t> d(4 + PAYLOAD, 0x5A);
    d[0] = CHANNEL >> 8;
    d[1] = CHANNEL & 0xFF;
    d[2] = 0;
    d[3] = PAYLOAD;
    return d;
}

void drive_relay(benchmark::State& state, int fd) {
    const std::vector<uint8_t> datagram = channel_datagram();
    std::vector<uint8_t> buffer(2048);
    int64_t back = 0;
    for (auto _ : state) back += round_trip(fd, datagram, buffer);
    // Each round trip crosses the relay twice.
    state.SetItemsProcessed(2 * back);
    state.counters["relayed_per_s"] = benchmark::Counter(static_cast<double>(2 * back), benchmark::Counter::kIsRate);
}

void BM_ChannelRelay(benchmark::State& state) {
    QuietStdout quiet;
    EchoPeer peer;
    server::TurnServerConfig c;
    c.realm = "mivra";
    c.max_allocations = 1;
    c.allow_private = true;
    auto server = server::TurnServer::create(c);
    if (!server) return state.SkipWithError("cannot bind");
    server->add_credentials("mivra-bench", "pw", 2, 21600000);
    test::Client client(server->port(), "mivra-bench", "pw");
    if (client.allocate().code() != 0) return state.SkipWithError("no allocation");
    const stun::TransactionId id = test::fresh_id();
    stun::Writer peer_value(stun::METHOD_BINDING, stun::Class::Request, id);
    peer_value.add_xor_address(stun::ATTR_XOR_PEER_ADDRESS, stun::Address::from(peer.address()));
    const std::vector<uint8_t> xor_peer = peer_value.finish({}, false);
    const test::Answer bound = client.signed_ask(
        stun::METHOD_CHANNEL_BIND,
        {{stun::ATTR_CHANNEL_NUMBER, test::be32(uint32_t{CHANNEL} << 16)},
         {stun::ATTR_XOR_PEER_ADDRESS, std::vector<uint8_t>(xor_peer.begin() + 24, xor_peer.end())}},
        id);
    if (bound.code() != 0) return state.SkipWithError("no channel");
    drive_relay(state, client.fd());
}
BENCHMARK(BM_ChannelRelay)->UseRealTime();

// The floor: one thread between a client-side and a peer-side socket,
// taking the ChannelData header off one way and putting it on the other.
void BM_BareForwarder(benchmark::State& state) {
    QuietStdout quiet;
    EchoPeer peer;
    UdpSocket front, back;
    if (!front.bind(0, false) || !front.report_local_address() || !back.bind(0, false))
        return state.SkipWithError("cannot bind");
    std::atomic<bool> stop{false};
    const sockaddr_in to_peer = peer.address();
    std::thread forwarder([&] {
        std::vector<uint8_t> buffer(65536);
        sockaddr_in client{};
        in_addr local{};
        while (!stop.load()) {
            pollfd p[2] = {{front.socket(), POLLIN, 0}, {back.socket(), POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0) continue;
            for (int n = 0; n < 64 && (p[0].revents & POLLIN); ++n) {
                const int len = front.recv_from_to(buffer.data(), buffer.size(), client, local);
                if (len < 4) break;
                back.send_to(buffer.data() + 4, static_cast<size_t>(len) - 4, to_peer);
            }
            for (int n = 0; n < 64 && (p[1].revents & POLLIN); ++n) {
                sockaddr_in from{};
                const int len = back.recv_from(buffer.data() + 4, buffer.size() - 4, from);
                if (len < 0) break;
                buffer[0] = CHANNEL >> 8;
                buffer[1] = CHANNEL & 0xFF;
                buffer[2] = static_cast<uint8_t>(len >> 8);
                buffer[3] = static_cast<uint8_t>(len);
                front.send_from(buffer.data(), static_cast<size_t>(len) + 4, client, local);
            }
        }
    });
    const int fd = client_socket(front.local_port());
    drive_relay(state, fd);
    ::close(fd);
    stop = true;
    forwarder.join();
}
BENCHMARK(BM_BareForwarder)->UseRealTime();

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
