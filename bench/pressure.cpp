// Pressure figures on the real binary, each on a fresh server, every client
// bound to a loopback address of its own so that per-address limits hold as
// configured:
//   handshakes  TLS handshakes (with the greeting) per second, 16 clients at once
//   visitors    server memory with N visitors each holding a frame of --frame
//               bytes less one (default: the largest a visitor may send)
//   flood       a bystander's heartbeat round trips (every 20 ms) while a member
//               works through F login-history toggles sent in one write
//   searches    on a copy of the database at --search-db, a bystander's
//               heartbeat round trips (every 20 ms) for 3 s alone, then while
//               S members each search every channel for a phrase matching
//               nearly every message, one search after the other, 3 in all
//   attacks     hostile members (pressure_attacks.cpp), one mode each: on a
//               seeded copy of accounts (and of 120,000 messages where reads
//               are the attack), a bystander pinging every 100 ms throughout;
//               printed: its round trips and lost pings, the server's peak
//               memory growth, members and attacker dropped, and whether an
//               honest member can still log in, read history and search.
//               --scale X multiplies every attack's count or duration.
//   webhooks    a sender's deliveries out of --webhook-posts while squatters
//               hold the incoming webhook listener's slots, one case per
//               squatter kind (--webhook-kind one of them), address count
//               (4 and 8, or --webhook-addresses; --webhook-lanes
//               connections each, 2 unless told) and transport
//               (pressure_webhook_squatters.h)
//
//   orvane_pressure --spawn build/release/mivra_server [--only NAME]
//                   [--handshakes 480] [--visitors 500] [--frame BYTES]
//                   [--flood 100000] [--search-db FILE] [--searches 8]
//                   [--scale 1] [--config KEY=VALUE]...
//                   [--webhook-posts 20] [--webhook-kind KIND] [--webhook-addresses N]
//                   [--webhook-lanes 2]
// Without --only every figure runs; --only attacks runs every attack mode,
// --only <mode> one of them (--list names them). A count of 0 skips that
// figure. Figures are printed, never judged.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/pressure_attacks.h"
#include "bench/pressure_webhook_squatters.h"
#include "bench/spawned_server.h"
#include "common/binary_reader.h"
#include "common/binary_writer.h"
#include "common/packet.h"
#include "common/protocol/account_records.h"
#include "common/protocol/channel_records.h"
#include "common/protocol/auth_records.h"
#include "common/protocol/message_type.h"
#include "common/protocol/presence_records.h"
#include "server/net/visitor_limits.h"

using namespace orvane;
using bench::address;
using bench::Clock;
using bench::frame_of;
using bench::in_parallel;
using bench::load_average;
using bench::ms_since;

namespace {

// One blocking TLS client connection (the certificate is not checked).
class Conn {
public:
    // Holds the client context without owning it. main frees the context once, after every figure
    // has run. Each Conn owns only its own socket and SSL object, and the destructor releases
    // them.
    explicit Conn(SSL_CTX* ctx) : ctx_(ctx) {}
    // The SSL object is freed before its descriptor is closed. If open failed partway, the -1 and
    // null defaults let the destructor release only what was actually created.
    ~Conn() {
        if (ssl_) SSL_free(ssl_);
        if (fd_ >= 0) ::close(fd_);
    }

    // Binds the socket to the loopback address `source` (given in host order) so each client
    // counts against a per-address limit of its own. It then connects to `port`, completes the TLS
    // handshake and reads one whole frame. A false return leaves any socket or SSL object already
    // made for the destructor.
    bool open(uint16_t port, uint32_t source) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return false;
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A 30 s receive timeout makes a blocked SSL_read fail instead of hanging. await then
        // returns nullopt, which flood reports as an unanswered ping.
        timeval tv{30, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(source);
        // Binding before connect fixes the source address. sin_port is zero from
        // value-initialisation, so the kernel still picks the source port.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return false;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, fd_);
        // Success needs both a completed handshake and a complete first frame. The handshakes
        // figure therefore counts greetings received, not just TLS sessions.
        return SSL_connect(ssl_) == 1 && read_frame().has_value();  // the greeting
    }

    // SSL_write may take fewer bytes than offered, so it is called until every byte is written.
    // Any error or closed connection returns false, possibly after part of the buffer went out.
    bool send(const std::vector<uint8_t>& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const int n = SSL_write(ssl_, bytes.data() + done, static_cast<int>(bytes.size() - done));
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // A received frame: the type from its header and a payload of exactly the length the header
    // announced.
    struct Frame {
        uint16_t type;
        std::vector<uint8_t> payload;
    };
    // The 8-byte header begins with a 32-bit payload length and a 16-bit type; its last two bytes
    // are read but not decoded. The payload is then read in full. A short read at either step
    // returns nullopt.
    std::optional<Frame> read_frame() {
        uint8_t head[8];
        if (!read_exact(head, 8)) return std::nullopt;
        BinaryReader r(head, 8);
        const uint32_t len = r.read_u32();
        Frame f{r.read_u16(), std::vector<uint8_t>(len)};
        if (len > 0 && !read_exact(f.payload.data(), len)) return std::nullopt;
        return f;
    }
    // Discards frames of every other type, such as broadcasts, until one of `type` arrives. It
    // returns nullopt on the first failed read, so a dropped connection ends the wait, though each
    // read may block for up to the 30 s timeout.
    std::optional<Frame> await(MessageType type) {
        for (;;) {
            auto f = read_frame();
            if (!f || f->type == static_cast<uint16_t>(type)) return f;
        }
    }

private:
    bool read_exact(uint8_t* out, size_t n) {
        while (n > 0) {
            // Reads at most 1 MiB per call so the count fits SSL_read's int argument. A zero or
            // negative result, including the receive timeout, ends the read with false.
            const int got = SSL_read(ssl_, out, static_cast<int>(std::min<size_t>(n, 1 << 20)));
            if (got <= 0) return false;
            out += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    }

    // Shared and not owned; also passed to every other Conn of the run.
    SSL_CTX* ctx_;
    int fd_ = -1;
    SSL* ssl_ = nullptr;
};

// Registers `name` with a credential derived from it, then logs in with that same credential. The
// registration reply is only awaited, not inspected, so success rests entirely on the login reply
// decoding with success set.
bool sign_up(Conn& c, const std::string& name) {
    if (!c.send(frame_of(MessageType::AuthRegisterRequest, AuthRegisterRequest{name, "credential-of-" + name, ""})))
        return false;
    if (!c.await(MessageType::AuthRegisterResponse)) return false;
    if (!c.send(frame_of(MessageType::AuthLoginRequest, AuthLoginRequest{name, "credential-of-" + name, "", ""})))
        return false;
    auto reply = c.await(MessageType::AuthLoginResponse);
    if (!reply) return false;
    AuthLoginResponse r;
    BinaryReader rd(reply->payload);
    return deserialize(rd, r) && r.success;
}

// One figure's server: the binary to spawn, the shared client context and the spawned process.
// Each figure makes a Run of its own, so each begins on a server of its own.
struct Run {
    std::string binary;
    SSL_CTX* ctx;
    bench::SpawnedServer server;
    bool start(const char* tag) {
        // Passes an empty data-folder argument and sets rl_login and rl_register in the server's
        // configuration text. On failure the server's log is printed so the cause is visible.
        const bool ok = server.start(binary, "", "rl_login=100000,100000\nrl_register=100000,100000\n", tag);
        if (!ok) std::fprintf(stderr, "[Pressure] Server did not start:\n%s\n", server.log_text().c_str());
        return ok;
    }
};

// Opens n connections through in_parallel with 16 as its second argument, each from address(2, i).
// Each Conn closes as soon as its lambda returns. The rate is successful opens over the whole
// batch's wall time: 480 successes in 2.4 s print 200 per second.
void handshakes(Run& run, int n) {
    if (!run.start("hs")) return;
    std::printf("load average before     %s\n", load_average().c_str());
    std::atomic<int> ok{0};
    const auto t0 = Clock::now();
    in_parallel(n, 16, [&](int i) {
        Conn c(run.ctx);
        if (c.open(run.server.port(), address(2, i))) ++ok;
    });
    const double s = ms_since(t0) / 1000.0;
    std::printf("TLS handshakes          %d of %d in %.2f s: %.0f per second\n", ok.load(), n, s, ok / s);
}

// Measures what unauthenticated connections cost the server when each leaves one frame unfinished.
// Memory is read once idle, then after n clients have each sent a header announcing `frame_bytes`
// and all of the payload but its last byte. `held` keeps every connection open until the function
// returns.
void visitors(Run& run, int n, uint32_t frame_bytes) {
    if (!run.start("visitors")) return;
    std::printf("load average before     %s\n", load_average().c_str());
    const pid_t pid = run.server.pid();
    // Half a second for the freshly started server to settle before the idle reading.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long idle = bench::rss_kib(pid);
    std::vector<std::unique_ptr<Conn>> held(static_cast<size_t>(n));
    // A registration frame announcing `frame_bytes`, all but its last byte sent.
    BinaryWriter head;
    // A 32-bit length, a 16-bit type and a 16-bit version: the same eight-byte header layout
    // read_frame takes apart.
    head.write_u32(frame_bytes);
    head.write_u16(static_cast<uint16_t>(MessageType::AuthRegisterRequest));
    head.write_u16(PROTOCOL_VERSION);
    std::vector<uint8_t> partial = head.data();
    // With --frame 1000 this is the 8-byte header plus 999 'v' bytes, 1007 bytes in all. The frame
    // never completes, so the server keeps what it has read of it.
    partial.resize(partial.size() + frame_bytes - 1, 'v');
    std::atomic<int> holding{0};
    in_parallel(n, 16, [&](int i) {
        auto c = std::make_unique<Conn>(run.ctx);
        if (c->open(run.server.port(), address(3, i)) && c->send(partial)) ++holding;
        // Stored whether or not open and send succeeded, so no connection closes until `held` goes
        // out of scope after the figures are printed.
        held[static_cast<size_t>(i)] = std::move(c);
    });
    // Until the server has read what it will read.
    long rss = bench::rss_kib(pid);
    // Reads resident memory every 250 ms and stops at the first unchanged reading, or after 20
    // reads (5 s). A steady reading is taken as the point where the server has read all it will.
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const long now = bench::rss_kib(pid);
        if (now == rss) break;
        rss = now;
    }
    // Printed beside the settled reading, so memory held only briefly while the frames arrived
    // still shows.
    const long peak = bench::peak_rss_kib(pid);
    std::printf("visitors holding        %d of %d, each a %u-byte frame less its last byte\n", holding.load(), n,
                frame_bytes);
    // Growth is printed in MiB over the idle reading: idle 20480 KiB and holding 276480 KiB print
    // +250.0 MiB.
    std::printf("server memory           %ld KiB idle, %ld KiB holding (+%.1f MiB), peak %ld KiB (+%.1f MiB)\n", idle,
                rss, (rss - idle) / 1024.0, peak, (peak - idle) / 1024.0);
}

// Two members sign up on addresses (4, 0) and (4, 1). The flooder sends `toggles` LoginHistorySet
// frames, alternating true and false, plus a final ping, all in one buffer. Meanwhile the
// bystander pings every 20 ms until the flood has been worked off.
void flood(Run& run, int toggles) {
    if (!run.start("flood")) return;
    Conn flooder(run.ctx), bystander(run.ctx);
    if (!flooder.open(run.server.port(), address(4, 0)) || !bystander.open(run.server.port(), address(4, 1)) ||
        !sign_up(flooder, "flooder") || !sign_up(bystander, "bystander")) {
        std::fprintf(stderr, "[Pressure] Flood set-up failed\n");
        return;
    }
    std::printf("load average before     %s\n", load_average().c_str());
    std::vector<uint8_t> burst;
    for (int i = 0; i < toggles; ++i) {
        const auto f = frame_of(MessageType::LoginHistorySet, LoginHistorySet{i % 2 == 0});
        burst.insert(burst.end(), f.begin(), f.end());
    }
    // The marker ping with id -1 follows every toggle in the same write. Its pong ends the flood
    // timing, and its id cannot collide with the bystander's ids, which start at 1.
    const auto marker = frame_of(MessageType::HeartbeatPing, HeartbeatPing{-1});
    burst.insert(burst.end(), marker.begin(), marker.end());

    std::atomic<bool> done{false};
    double flood_ms = 0;
    // One thread reads the flooder's replies while a second writes the burst, so replies are
    // consumed while the write is still in progress.
    std::thread drain([&] {
        const auto t0 = Clock::now();
        std::thread writer([&] { flooder.send(burst); });
        for (;;) {
            auto f = flooder.read_frame();
            if (!f) break;
            if (f->type != static_cast<uint16_t>(MessageType::HeartbeatPong)) continue;
            BinaryReader r(f->payload);
            // Only the marker's pong ends the wait. A read failure ends it too, and flood_ms then
            // covers the time until the connection failed.
            if (r.read_i64() == -1) break;
        }
        flood_ms = ms_since(t0);
        // flood_ms is written before done is set and is read only after drain.join(), so the
        // printed value is the final one.
        done = true;
        writer.join();
    });
    std::vector<double> rtt;
    bool unanswered = false;  // a pong did not come within the client's 30 s
    // A round trip is recorded even when no pong came. That sample is then about the 30 s receive
    // timeout, and the loop stops.
    for (int64_t i = 1; !done; ++i) {
        const auto t = Clock::now();
        if (!bystander.send(frame_of(MessageType::HeartbeatPing, HeartbeatPing{i}))) break;
        const bool answered = bystander.await(MessageType::HeartbeatPong).has_value();
        rtt.push_back(ms_since(t));
        if (!answered) {
            unanswered = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    drain.join();
    std::sort(rtt.begin(), rtt.end());
    // Nearest rank on the sorted samples: the index is p·(n−1) rounded. With 50 samples, p50 takes
    // index round(24.5) = 25 and p99 takes round(48.51) = 49, the maximum. Empty input gives 0.
    auto pct = [&](double p) { return rtt.empty() ? 0.0 : rtt[std::min(rtt.size() - 1, size_t(p * (rtt.size() - 1) + 0.5))]; };
    std::printf("member flood            %d login-history toggles (%zu bytes in one write), worked off in %.0f ms\n",
                toggles, burst.size(), flood_ms);
    std::printf("bystander heartbeats    %zu during the flood: p50 %.1f ms, p99 %.1f ms, max %.1f ms%s\n", rtt.size(),
                pct(0.5), pct(0.99), pct(1.0), unanswered ? " (the last one never answered: connection dropped)" : "");
}

// Heartbeat round trips of `bystander` every 20 ms until `done`.
std::vector<double> heartbeats_until(Conn& bystander, const std::atomic<bool>& done) {
    std::vector<double> rtt;
    for (int64_t i = 1; !done; ++i) {
        const auto t = Clock::now();
        if (!bystander.send(frame_of(MessageType::HeartbeatPing, HeartbeatPing{i}))) break;
        // Unlike flood's loop, a missing pong ends the series without recording a sample. The
        // result comes back sorted because print_rtt expects sorted input.
        if (!bystander.await(MessageType::HeartbeatPong)) break;
        rtt.push_back(ms_since(t));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::sort(rtt.begin(), rtt.end());
    return rtt;
}

void print_rtt(const char* label, const std::vector<double>& rtt) {
    // Same nearest-rank rule as in flood; `rtt` must already be sorted.
    auto pct = [&](double p) { return rtt.empty() ? 0.0 : rtt[std::min(rtt.size() - 1, size_t(p * (rtt.size() - 1) + 0.5))]; };
    std::printf("%-23s %zu heartbeats: p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", label, rtt.size(), pct(0.5), pct(0.99),
                pct(1.0));
}

// Runs the server on a copy of `source` in a per-process temporary folder. It signs up a bystander
// and `searchers` members, then measures the bystander's heartbeats for 3 s alone and again while
// every member sends three searches back to back. The folder is removed on both the failure and
// the success paths.
void searches(Run& run, const std::string& source, int searchers) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("orvane-search-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::create_directories(dir, ec);
    // ec is checked only here; a failed create_directories would also make this copy fail.
    // overwrite_existing lets a folder left by an earlier process with the same pid be reused.
    fs::copy_file(source, dir / "orvane.db", fs::copy_options::overwrite_existing, ec);
    if (ec) {
        std::fprintf(stderr, "[Pressure] Copying %s failed: %s\n", source.c_str(), ec.message().c_str());
        return;
    }
    // Started directly rather than through Run::start because this server needs the data folder. A
    // failed start is reported below as a set-up failure.
    const bool started = run.server.start(run.binary, dir.string(),
                                          "rl_login=100000,100000\nrl_register=100000,100000\n", "search");
    std::vector<std::unique_ptr<Conn>> members;
    Conn bystander(run.ctx);
    bool ready = started && bystander.open(run.server.port(), address(5, 0)) && sign_up(bystander, "bystander");
    // Set-up stops at the first member that cannot connect or sign up. Member i uses address (5,
    // i+1), leaving (5, 0) to the bystander.
    for (int i = 0; ready && i < searchers; ++i) {
        members.push_back(std::make_unique<Conn>(run.ctx));
        ready = members.back()->open(run.server.port(), address(5, i + 1)) &&
                sign_up(*members.back(), "searcher" + std::to_string(i));
    }
    if (!ready) {
        std::fprintf(stderr, "[Pressure] Search set-up failed:\n%s\n", run.server.log_text().c_str());
        run.server.stop();
        fs::remove_all(dir, ec);
        return;
    }
    std::printf("load average before     %s\n", load_average().c_str());
    std::atomic<bool> done{false};
    std::thread timer([&] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        done = true;
    });
    print_rtt("alone", heartbeats_until(bystander, done));
    timer.join();

    // done is reused for the second phase. The last searcher to finish, counted through
    // `finished`, sets it.
    done = false;
    std::atomic<int> finished{0};
    std::vector<double> search_ms(static_cast<size_t>(searchers) * 3);
    std::vector<std::thread> pool;
    for (int m = 0; m < searchers; ++m)
        pool.emplace_back([&, m] {
            for (int k = 0; k < 3; ++k) {
                const auto t = Clock::now();
                members[static_cast<size_t>(m)]->send(
                    frame_of(MessageType::MessageSearchRequest, MessageSearchRequest{0, "ordinary words", 100}));
                members[static_cast<size_t>(m)]->await(MessageType::MessageSearchResponse);
                search_ms[static_cast<size_t>(m * 3 + k)] = ms_since(t);
            }
            if (++finished == searchers) done = true;
        });
    const auto during = heartbeats_until(bystander, done);
    for (auto& t : pool) t.join();
    // Sorted so the middle element is the median and back() the slowest: with 8 members there are
    // 24 times, and the median is index 12.
    std::sort(search_ms.begin(), search_ms.end());
    print_rtt("during searches", during);
    std::printf("broad searches          %d members x 3, replies in %.0f ms (median) .. %.0f ms (last)\n", searchers,
                search_ms[search_ms.size() / 2], search_ms.back());
    std::printf("load average after      %s\n", load_average().c_str());
    run.server.stop();
    fs::remove_all(dir, ec);
}

}  // namespace

// Parses options, then runs each wanted figure in a fixed order: handshakes, visitors, flood,
// searches, webhooks and attacks. Only a failed attack run makes the exit code 1; usage errors
// give 2.
int main(int argc, char** argv) {
    std::string binary, only, search_db, extra_config, webhook_kind;
    int n_handshakes = 480, n_visitors = 500, n_toggles = 100000, n_searchers = 8, n_webhook_posts = 20;
    int webhook_addresses = 0, webhook_lanes = 2;
    double scale = 1;
    uint32_t frame = server::VISITOR_MAX_PAYLOAD;
    // Every option but --list takes the next argument as its value. An unknown option is skipped
    // together with the argument after it, and a value-taking option given last without a value
    // ends parsing.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--list") {
            bench::list_attacks();
            return 0;
        }
        if (i + 1 >= argc) break;
        const char* v = argv[++i];
        if (a == "--spawn") binary = v;
        else if (a == "--only") only = v;
        else if (a == "--scale") scale = std::atof(v);
        else if (a == "--handshakes") n_handshakes = std::atoi(v);
        else if (a == "--visitors") n_visitors = std::atoi(v);
        else if (a == "--frame") frame = static_cast<uint32_t>(std::atol(v));
        else if (a == "--flood") n_toggles = std::atoi(v);
        else if (a == "--search-db") search_db = v;
        else if (a == "--searches") n_searchers = std::atoi(v);
        else if (a == "--config") extra_config += std::string(v) + "\n";
        else if (a == "--webhook-posts") n_webhook_posts = std::atoi(v);
        else if (a == "--webhook-kind") webhook_kind = v;
        else if (a == "--webhook-addresses") webhook_addresses = std::atoi(v);
        else if (a == "--webhook-lanes") webhook_lanes = std::atoi(v);
    }
    // --only accepts nothing (every figure), a figure name, "attacks" or a single attack mode
    // recognised by is_attack.
    const bool known = only.empty() || only == "attacks" || only == "handshakes" || only == "visitors" ||
                       only == "flood" || only == "searches" || only == "webhooks" || bench::is_attack(only);
    if (binary.empty() || !known || scale <= 0 || webhook_lanes <= 0) {
        std::fprintf(stderr, "usage: orvane_pressure --spawn <server binary> [--only NAME] [--handshakes N] "
                             "[--visitors N] [--frame BYTES] [--flood N] [--search-db FILE] [--searches N] "
                             "[--scale X] [--config KEY=VALUE] [--webhook-posts N] [--webhook-kind KIND] "
                             "[--webhook-addresses N] [--webhook-lanes N] | --list\n");
        return 2;
    }
    auto wanted = [&](const char* name) { return only.empty() || only == name; };
    // Raises the open-file soft limit to the hard limit, since visitors holds n connections open
    // at once and each is a descriptor in this process.
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) == 0) {
        r.rlim_cur = r.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &r);
    }
    // A write to a connection the server has closed would otherwise raise SIGPIPE and end the
    // process. With the signal ignored, the write fails and send returns false.
    std::signal(SIGPIPE, SIG_IGN);
    // One client context serves every figure. SSL_VERIFY_NONE lets handshakes succeed without
    // checking the server's certificate.
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    std::printf("== Pressure on %s (%u cores) ==\n", binary.c_str(), std::thread::hardware_concurrency());
    if (n_handshakes > 0 && wanted("handshakes")) {
        Run run{binary, ctx, {}};
        handshakes(run, n_handshakes);
    }
    if (n_visitors > 0 && wanted("visitors")) {
        Run run{binary, ctx, {}};
        visitors(run, n_visitors, frame);
    }
    if (n_toggles > 0 && wanted("flood")) {
        Run run{binary, ctx, {}};
        flood(run, n_toggles);
    }
    if (!search_db.empty() && n_searchers > 0 && wanted("searches")) {
        Run run{binary, ctx, {}};
        searches(run, search_db, n_searchers);
    }
    if (n_webhook_posts > 0 && wanted("webhooks"))
        bench::webhook_squatters(binary, n_webhook_posts, webhook_kind, webhook_addresses, webhook_lanes);
    int rc = 0;
    // With --only attacks, the empty mode name passed to run_attacks selects every mode; otherwise
    // the named mode, or every mode when --only is absent. Seeds go to a per-process temporary
    // folder.
    if (only.empty() || only == "attacks" || bench::is_attack(only)) {
        const bench::ArenaOptions opts{
            binary, ctx, std::filesystem::temp_directory_path() / ("orvane-attacks-" + std::to_string(::getpid())),
            extra_config};
        if (!bench::run_attacks(opts, only == "attacks" ? "" : only, scale)) rc = 1;
    }
    SSL_CTX_free(ctx);
    return rc;
}
