// Voice relay figures over loopback UDP: datagrams delivered per second through
// the real router thread (checks and replay window on the path) next to a bare
// forwarder loop (recvfrom, then sendto to the same recipients, no lookup,
// lock or check, same socket options and load), for a channel of two and
// voice channels of 10 and 50 with one speaker or all speaking; 148-byte
// datagrams. Also the cost of one ReplayWindow::accept and of the router's
// socket-free decision on one datagram.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "bench/quiet_stdout.h"
#include "common/replay_window.h"
#include "common/voice_packet.h"
#include "server/net/udp_socket.h"
#include "server/voice/voice_router.h"

using namespace orvane;
using orvane::bench::QuietStdout;
using orvane::server::UdpSocket;
using orvane::server::VoiceRouter;

namespace {

constexpr uint32_t CHANNEL = 2;
constexpr size_t DATAGRAM = 148;
constexpr int SENDER_THREADS = 3;
constexpr auto WARM_UP = std::chrono::milliseconds(200);
constexpr auto WINDOW = std::chrono::milliseconds(1000);

// Tokens differ only in their first two bytes, which hold the index little-endian, so indexes up
// to 65535 give distinct tokens; through_router also takes bytes[0] as a participant id, which
// stays distinct only below 256.
SessionToken token_of(uint32_t i) {
    SessionToken t;
    t.bytes.fill(0xC3);
    t.bytes[0] = static_cast<uint8_t>(i);
    t.bytes[1] = static_cast<uint8_t>(i >> 8);
    return t;
}

// Fills all DATAGRAM bytes, then writes the header over the front; the templates are built with
// sequence 0 and later rewritten in place by set_sequence.
std::vector<uint8_t> audio(const SessionToken& token, uint32_t sequence, uint16_t payload = DATAGRAM - 28) {
    std::vector<uint8_t> d(DATAGRAM, 0x42);
    VoicePacketHeader h;
    h.token = token;
    h.channel_id = CHANNEL;
    h.sequence = sequence;
    h.payload_length = payload;
    write_voice_header(h, d.data());
    return d;
}

// Rewrites the sequence field in place (offset 20, little-endian).
void set_sequence(std::vector<uint8_t>& d, uint32_t seq) {
    for (int i = 0; i < 4; ++i) d[20 + i] = static_cast<uint8_t>(seq >> (8 * i));
}

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// One member of the channel: a non-blocking socket on 127.0.0.1.
struct Member {
    int fd = -1;
    sockaddr_in address{};
    SessionToken token;
    // Binds port 0 so the kernel picks a free port, then reads the real port back into `address`,
    // which BareForwarder's recipient list and its sender check depend on.
    Member(uint32_t index) : token(token_of(index)) {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        address = loopback(0);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        const int big = 4 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
        socklen_t len = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len);
    }
    ~Member() { ::close(fd); }
};

// The bound: what a relay costs with nothing but the system calls.
class BareForwarder {
public:
    // The thread starts last, so the socket is bound and sized before run() touches it.
    BareForwarder(std::vector<sockaddr_in> recipients) : recipients_(std::move(recipients)) {
        socket_.bind(0);
        socket_.set_recv_buffer(VoiceRouter::RECV_BUFFER_BYTES);
        socket_.set_send_buffer(VoiceRouter::SEND_BUFFER_BYTES);
        thread_ = std::thread([this] { run(); });
    }
    // run() checks running_ once per loop and waits at most WAIT_MS, so the join returns soon
    // after the flag drops.
    ~BareForwarder() {
        running_ = false;
        thread_.join();
    }
    uint16_t port() const { return socket_.local_port(); }

private:
    void run() {
        uint8_t buffer[VOICE_DATAGRAM_MAX];
        while (running_) {
            sockaddr_in from{};
            const int n = socket_.recv_from(buffer, sizeof buffer, from);
            if (n < 0) {
                // EMSGSIZE loops straight back to read again; any other failure waits up to
                // WAIT_MS for data before retrying.
                if (errno != EMSGSIZE) socket_.wait_readable(VoiceRouter::WAIT_MS);
                continue;
            }
            for (const sockaddr_in& to : recipients_) {
                if (to.sin_port != from.sin_port) socket_.send_to(buffer, static_cast<size_t>(n), to);
            }
        }
    }

    UdpSocket socket_;
    std::vector<sockaddr_in> recipients_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// Speakers send flat out from SENDER_THREADS threads; drain threads count
// what reaches the members.
class Load {
public:
    // Speakers are the first `speakers` members, so `speakers` must not exceed members.size();
    // sequences start at 1, above the 0 the keep-alives carry.
    Load(std::vector<std::unique_ptr<Member>>& members, size_t speakers, uint16_t relay_port)
        : members_(members) {
        const sockaddr_in relay = loopback(relay_port);
        sequences_ = std::vector<std::atomic<uint32_t>>(speakers);
        for (auto& seq : sequences_) seq = 1;
        // Every thread sends for every speaker, so that even one speaker
        // saturates the relay; the window takes the slight reordering.
        for (int t = 0; t < SENDER_THREADS; ++t) {
            // Each thread keeps its own templates, so rewriting the sequence in place does not
            // race with the other senders.
            threads_.emplace_back([this, t, speakers, relay] {
                std::vector<std::vector<uint8_t>> templates;
                for (size_t s = 0; s < speakers; ++s) templates.push_back(audio(members_[s]->token, 0));
                // Thread t starts at k = t and cycles through every speaker; with two speakers,
                // thread 0 sends speaker 0, 1, 0, … and so do threads 1 and 2, offset by one.
                for (size_t k = static_cast<size_t>(t); !stop_; ++k) {
                    const size_t s = k % speakers;
                    std::vector<uint8_t>& d = templates[s];
                    // The shared counter gives each speaker's datagrams unique sequences across
                    // threads; relaxed order suffices because only uniqueness matters, and send
                    // order may still differ from sequence order.
                    const uint32_t seq = sequences_[s].fetch_add(1, std::memory_order_relaxed);
                    set_sequence(d, seq);
                    ::sendto(members_[s]->fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&relay),
                             sizeof relay);
                }
            });
        }
        // From 10 members up, two drain threads split the sockets by stride: thread k polls
        // members k, k+2, …, so 50 members give 25 each.
        const size_t drains = members.size() >= 10 ? 2 : 1;
        for (size_t k = 0; k < drains; ++k) threads_.emplace_back([this, k, drains] { drain(k, drains); });
    }
    ~Load() {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }
    uint64_t delivered() const { return delivered_.load(std::memory_order_relaxed); }

private:
    void drain(size_t first, size_t step) {
        std::vector<pollfd> fds;
        for (size_t i = first; i < members_.size(); i += step) fds.push_back({members_[i]->fd, POLLIN, 0});
        constexpr unsigned BATCH = 64;
        // 64 full-size buffers live outside the stack, one set per drain thread because of
        // thread_local.
        static thread_local uint8_t buffers[BATCH][VOICE_DATAGRAM_MAX];
        mmsghdr msgs[BATCH];
        iovec iov[BATCH];
        while (!stop_) {
            // The 10 ms time-out lets the loop see stop_ even when nothing arrives.
            if (::poll(fds.data(), fds.size(), 10) <= 0) continue;
            for (const pollfd& p : fds) {
                if (!(p.revents & POLLIN)) continue;
                // Reads in batches until the socket is empty; the headers are reset each time
                // because recvmmsg writes into them, and the count is datagrams, not bytes.
                for (;;) {
                    for (unsigned i = 0; i < BATCH; ++i) {
                        iov[i] = {buffers[i], sizeof buffers[i]};
                        msgs[i] = {};
                        msgs[i].msg_hdr.msg_iov = &iov[i];
                        msgs[i].msg_hdr.msg_iovlen = 1;
                    }
                    const int n = ::recvmmsg(p.fd, msgs, BATCH, MSG_DONTWAIT, nullptr);
                    if (n <= 0) break;
                    delivered_.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
                }
            }
        }
    }

    std::vector<std::unique_ptr<Member>>& members_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> delivered_{0};
    std::vector<std::atomic<uint32_t>> sequences_;  // next sequence of each speaker
    std::vector<std::thread> threads_;
};

// Delivered datagrams per second through whatever listens on `relay_port`.
double measure(std::vector<std::unique_ptr<Member>>& members, size_t speakers, uint16_t relay_port) {
    Load load(members, speakers, relay_port);
    std::this_thread::sleep_for(WARM_UP);
    const uint64_t before = load.delivered();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(WINDOW);
    const uint64_t after = load.delivered();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return static_cast<double>(after - before) / took.count();
}

std::vector<std::unique_ptr<Member>> channel_of(size_t size) {
    std::vector<std::unique_ptr<Member>> members;
    for (size_t i = 0; i < size; ++i) members.push_back(std::make_unique<Member>(static_cast<uint32_t>(i + 1)));
    return members;
}

double through_router(size_t size, size_t speakers) {
    auto members = channel_of(size);
    std::atomic<bool> server_running{true};
    VoiceRouter router;
    router.init(0);
    router.start(server_running);
    // Participant ids are 1000 plus the token's first byte, with all members registered from
    // loopback.
    for (auto& m : members) router.add_participant(m->token, 1000 + m->token.bytes[0], CHANNEL, htonl(INADDR_LOOPBACK));
    // Keep-alives teach the router every endpoint.
    const sockaddr_in relay = loopback(router.port());
    // A header-only datagram with payload length 0 from each member's socket lets the router see
    // that member's source port.
    for (auto& m : members) {
        std::vector<uint8_t> d = audio(m->token, 0, 0);
        d.resize(VOICE_HEADER_SIZE);
        ::sendto(m->fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&relay), sizeof relay);
    }
    // Waits until the router has counted one datagram per member, or 5 s; after the deadline the
    // measurement runs anyway.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (router.stats().recv < size && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double rate = measure(members, speakers, router.port());
    // The router stops while the member sockets still exist; they close when `members` goes out of
    // scope.
    router.stop();
    return rate;
}

double through_bare_loop(size_t size, size_t speakers) {
    auto members = channel_of(size);
    std::vector<sockaddr_in> recipients;
    for (auto& m : members) recipients.push_back(m->address);
    // Recipients include the speakers themselves, whom run() skips by port.
    BareForwarder bare(recipients);
    return measure(members, speakers, bare.port());
}

// Args: channel size, speakers.
void BM_VoiceRelay(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    const size_t speakers = static_cast<size_t>(state.range(1));
    double router = 0, bare = 0;
    // Runs once (Iterations(1)): the router first, then the bare loop, each on a fresh channel of
    // sockets, with stdout quieted for both.
    for (auto _ : state) {
        QuietStdout quiet;
        router = through_router(size, speakers);
        bare = through_bare_loop(size, speakers);
    }
    state.counters["router_dgram/s"] = router;
    state.counters["bare_dgram/s"] = bare;
    // A bare rate of 0 yields a ratio of 0 instead of a division by zero.
    state.counters["ratio"] = bare > 0 ? router / bare : 0;
}
BENCHMARK(BM_VoiceRelay)
    ->ArgNames({"members", "speakers"})
    ->Args({2, 1})
    ->Args({2, 2})
    ->Args({10, 1})
    ->Args({10, 10})
    ->Args({50, 1})
    ->Args({50, 50})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ReplayWindowAccept(benchmark::State& state) {
    ReplayWindow w;
    uint32_t seq = 0;
    // In order, with every eighth datagram one place late.
    for (auto _ : state) {
        ++seq;
        // Tracing seq 7 to 10 sends 7, 9, 8, 10: each multiple of eight is sent one higher and its
        // successor one lower; the first call, seq 1, sends 0.
        const uint32_t s = (seq & 7) == 0 ? seq + 1 : (seq & 7) == 1 ? seq - 1 : seq;
        benchmark::DoNotOptimize(w.accept(s));
    }
}
BENCHMARK(BM_ReplayWindowAccept);

// The router's whole decision on one audio datagram in a channel of 10, no sockets.
void BM_RouterDecide(benchmark::State& state) {
    QuietStdout quiet;
    VoiceRouter router;
    std::vector<sockaddr_in> endpoints;
    // Each of the 10 members gets a distinct fake endpoint (port 40000+i), learned through a
    // header-only decide, so the timed decisions find every recipient without any socket.
    for (uint32_t i = 1; i <= 10; ++i) {
        router.add_participant(token_of(i), i, CHANNEL, htonl(INADDR_LOOPBACK));
        endpoints.push_back(loopback(static_cast<uint16_t>(40000 + i)));
        std::vector<uint8_t> alive = audio(token_of(i), 0, 0);
        VoiceRouter::Relay ignored;
        router.decide(alive.data(), VOICE_HEADER_SIZE, endpoints.back(), ignored);
    }
    // Member 1 speaks from endpoints[0]; its sequence rises by one each iteration, starting at 2.
    std::vector<uint8_t> d = audio(token_of(1), 1);
    VoiceRouter::Relay relay;
    uint32_t seq = 1;
    for (auto _ : state) {
        const uint32_t s = ++seq;
        set_sequence(d, s);
        benchmark::DoNotOptimize(router.decide(d.data(), d.size(), endpoints[0], relay));
    }
    // Reports how many recipients the last decision chose, as a check that the timed path really
    // relayed.
    state.counters["recipients"] = static_cast<double>(relay.to.size());
}
BENCHMARK(BM_RouterDecide);

}  // namespace
