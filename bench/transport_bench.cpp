// Transport figures over loopback TLS: frames per second through one
// connection, and resident memory held per idle TLS session with 1,000
// sessions open (two managers of 500, the session cap).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "bench/quiet_stdout.h"
#include "common/packet.h"
#include "server/net/connection_manager.h"
#include "server/net/self_signed_cert.h"
#include "tests/support/test_client.h"

using namespace orvane;
using orvane::server::ClientSession;
using orvane::server::ConnectionManager;
using orvane::bench::QuietStdout;

namespace {

// Writes a self-signed certificate and key into a fresh /tmp folder, which the destructor removes
// with everything in it.
struct TlsFiles {
    std::string dir;
    std::string cert, key;
    TlsFiles() {
        char tmpl[] = "/tmp/orvane-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        cert = dir + "/server.crt";
        key = dir + "/server.key";
        server::write_self_signed_pair(cert, key);
    }
    ~TlsFiles() { std::filesystem::remove_all(dir); }
};

// As a function-local static, the pair is made once on first use and shared by every manager for
// the rest of the program.
const TlsFiles& tls_files() {
    static TlsFiles files;
    return files;
}

// Resident set in KiB, after handing freed heap back to the system so that
// memory left over from earlier runs is not counted or reused unseen.
long vm_rss_kib() {
    malloc_trim(0);
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        // substr(6) drops "VmRSS:" and stol skips the padding, so "VmRSS:   52340 kB" gives 52340.
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

std::unique_ptr<ConnectionManager> make_manager() {
    auto mgr = std::make_unique<ConnectionManager>();
    // Set to 1000, above the 500 loopback sessions each manager takes in the memory figure.
    mgr->max_per_ip = 1000;
    // Port 0 lets the manager take a free port, which is read back through port().
    mgr->start(0);
    mgr->init_tls(tls_files().cert, tls_files().key);
    // Every new session is sent one packet at once, made of the protocol version followed by a
    // fixed 32-character string.
    mgr->set_on_connect([](ClientSession& s) {
        BinaryWriter w;
        w.write_u16(PROTOCOL_VERSION);
        w.write_string("0123456789abcdef0123456789abcdef");
        s.send_packet(build_packet(0x0111, w));
    });
    return mgr;
}

void BM_TlsFramesPerSecond(benchmark::State& state) {
    QuietStdout quiet;
    const size_t payload = static_cast<size_t>(state.range(0));
    auto mgr = make_manager();
    // The poll callback on the server thread bumps this counter while the benchmark thread reads
    // it, so it must be atomic.
    std::atomic<uint64_t> frames{0};
    std::atomic<bool> stop{false};
    // The server thread plays the main loop: poll at most 50 ms, then flush.
    std::thread server([&] {
        while (!stop.load()) {
            mgr->poll(50, [&](ClientSession&, uint16_t, uint16_t, std::span<const uint8_t>) { frames.fetch_add(1); },
                      nullptr);
            mgr->flush_all();
        }
    });

    test::TestClient client;
    if (!client.connect(mgr->port()) || !client.read_greeting()) {
        state.SkipWithError("connect failed");
    }
    // 10,000 copies of one framed packet go out in a single send, so each timed iteration covers a
    // whole batch.
    constexpr int kBatch = 10000;
    BinaryWriter w;
    std::vector<uint8_t> body(payload, 0x42);
    w.write_raw(body.data(), body.size());
    const std::vector<uint8_t> one = build_packet(0x0300, w);
    std::vector<uint8_t> batch;
    for (int i = 0; i < kBatch; ++i) batch.insert(batch.end(), one.begin(), one.end());

    uint64_t sent = 0;
    for (auto _ : state) {
        if (!client.send_raw(batch)) {
            state.SkipWithError("send failed");
            break;
        }
        // The iteration ends only once the server thread has counted every frame sent so far, so
        // the time covers receiving and parsing, not just writing.
        sent += kBatch;
        while (frames.load() < sent) std::this_thread::yield();
    }
    state.SetItemsProcessed(static_cast<int64_t>(sent));
    // Bytes count whole framed packets, so each frame adds the payload plus whatever build_packet
    // puts around it.
    state.SetBytesProcessed(static_cast<int64_t>(sent * one.size()));
    client.close();
    // The server thread sees stop within one 50 ms poll and is then joined.
    stop = true;
    server.join();
}
// Payloads of 64, 1024 and 16384 bytes are measured in real time, because the frames are handled
// on another thread.
BENCHMARK(BM_TlsFramesPerSecond)->Arg(64)->Arg(1024)->Arg(16384)->UseRealTime();

// The clients live in a child process so that only the server's memory is
// counted here.
void BM_IdleTlsSessionMemory(benchmark::State& state) {
    constexpr int kSessions = 1000;
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    // The soft descriptor limit is raised to the hard one, since this process holds one descriptor
    // per session on top of the listeners.
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);

    for (auto _ : state) {
        QuietStdout quiet;
        tls_files();
        std::unique_ptr<ConnectionManager> mgrs[2] = {make_manager(), make_manager()};
        const uint16_t ports[2] = {mgrs[0]->port(), mgrs[1]->port()};
        // The baseline is taken after both managers are listening, so the difference is what the
        // sessions add.
        const long before_kib = vm_rss_kib();

        int ready[2];
        int done[2];
        if (pipe(ready) != 0 || pipe(done) != 0) {
            state.SkipWithError("pipe failed");
            break;
        }
        // The child only connects clients to the inherited ports. _exit keeps it from running the
        // parent's atexit handlers and static destructors.
        pid_t child = fork();
        if (child == 0) {
            close(ready[0]);
            close(done[1]);
            std::vector<std::unique_ptr<test::TestClient>> clients;
            for (int i = 0; i < kSessions; ++i) {
                clients.push_back(std::make_unique<test::TestClient>());
                // i % 2 alternates the ports, so each manager gets 500 of the 1,000 sessions.
                if (!clients.back()->connect(ports[i % 2], test::TestClient::Options{true, 0, {}, 30000})) _exit(1);
                if (!clients.back()->read_greeting(30000)) _exit(1);
            }
            char c = 1;
            // One byte on ready tells the parent every session is open. The child then blocks on
            // done until the parent closes its write end, which the read sees as end of file.
            if (write(ready[1], &c, 1) != 1) _exit(1);
            (void)!read(done[0], &c, 1);  // hold the sessions open until the parent has measured
            _exit(0);
        }
        close(ready[1]);
        close(done[0]);
        // The pipe is non-blocking so the parent keeps polling both managers, which must serve the
        // handshakes while it waits.
        fcntl(ready[0], F_SETFL, O_NONBLOCK);

        bool ok = false;
        for (;;) {
            for (auto& m : mgrs) {
                m->poll(1, nullptr, nullptr);
                m->flush_all();
            }
            char c;
            ssize_t n = read(ready[0], &c, 1);
            if (n == 1) {
                ok = true;
                break;
            }
            // 0 means ready was closed without a byte, which happens when the child exits; -1 with
            // EAGAIN just means keep polling.
            if (n == 0) break;  // the child failed
        }
        // A few idle passes so every handshake's last step has been served.
        for (int i = 0; i < 20; ++i) {
            for (auto& m : mgrs) m->poll(1, nullptr, nullptr);
        }
        const long after_kib = vm_rss_kib();
        const size_t open_sessions = mgrs[0]->session_count() + mgrs[1]->session_count();
        // Closing done releases the child, which exits and is reaped before the figures are
        // checked.
        close(done[1]);
        close(ready[0]);
        waitpid(child, nullptr, 0);
        if (!ok || open_sessions != kSessions) {
            state.SkipWithError("sessions did not open");
            break;
        }
        state.counters["sessions"] = static_cast<double>(open_sessions);
        state.counters["rss_before_KiB"] = static_cast<double>(before_kib);
        state.counters["rss_after_KiB"] = static_cast<double>(after_kib);
        // For example, 30,000 KiB more over 1,000 sessions gives 30,720 bytes per session.
        state.counters["bytes_per_session"] = static_cast<double>(after_kib - before_kib) * 1024.0 / kSessions;
    }
}
// A single iteration is enough, since the figure is one memory difference rather than a rate.
BENCHMARK(BM_IdleTlsSessionMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
