// Logins per second through the real login path (handler, password check on
// the general work pool, completion, session start with its initial state) at
// the default hash cost, next to the bound the pool sets: threads x
// verifications per second per thread, measured on one thread alone and with
// the pool's count of threads hashing at once (the bound the pool can reach).
//
// Where the rest goes. logins_per_s / pool_bound_per_s is the product of three
// factors, each a counter:
//   hash_cost_factor   one verification's CPU alone / the pool's CPU per login
//                      in the rounds (below 1: hashes cost more side by side)
//   pool_cpu_share     the pool threads' CPU / (threads x login phase), split
//                      into pool_wait_share (ready, waiting for a CPU: the
//                      machine's load) and the idle rest, most of it
//                      pool_idle_share_last_wave (the queue run dry)
//   login_phase_share  the login phases' time / the rounds' time (the rest is
//                      connecting and closing the clients)
// beside the main thread's CPU per login (the server's part apart from the
// test clients') and the statements and commits of one login alone.
//
// BM_LoginsSteady runs the same logins as a steady stream without rounds, so
// no pool thread waits for the last hash of a round or for clients to
// connect: there the ratio is hash_cost_factor x pool_cpu_share alone.
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/binary_reader.h"
#include "common/crypto/password_hash.h"
#include "common/work_pool.h"
#include "common/protocol/records.h"
#include "server/auth/auth_manager.h"
#include "server/net/connection_manager.h"
#include "server/core/orvane_server.h"
#include "tests/support/live_server.h"
#include "tests/support/statement_trace.h"
#include "tests/support/test_client.h"

namespace {

using namespace orvane;
using namespace orvane::server;
using orvane::test::TestClient;

constexpr int CLIENTS = 16;  // logins in flight at once, one account each

double verifications_per_second() {
    const std::string stored = crypto::hash_password(std::string(64, 'a'));
    const auto start = std::chrono::steady_clock::now();
    constexpr int N = 10;
    for (int i = 0; i < N; ++i) benchmark::DoNotOptimize(crypto::verify_password(std::string(64, 'a'), stored));
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return N / secs;
}

// `threads` threads verifying at once: verifications per second in all.
double concurrent_verifications_per_second(unsigned threads) {
    const std::string stored = crypto::hash_password(std::string(64, 'a'));
    constexpr int N = 10;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> running;
    for (unsigned t = 0; t < threads; ++t) {
        running.emplace_back([&stored] {
            for (int i = 0; i < N; ++i) benchmark::DoNotOptimize(crypto::verify_password(std::string(64, 'a'), stored));
        });
    }
    for (std::thread& t : running) t.join();
    return N * threads / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double cpu_ms(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}
double thread_cpu_ms() { return cpu_ms(CLOCK_THREAD_CPUTIME_ID); }
double process_cpu_ms() { return cpu_ms(CLOCK_PROCESS_CPUTIME_ID); }

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Milliseconds the process's other threads (the pool's) have spent ready to
// run but waiting for a CPU (the kernel's schedstat): time the machine's load,
// not the server, took from the pool.
double other_threads_wait_ms() {
    const std::string main_tid = std::to_string(getpid());
    double ns = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        if (task.path().filename() == main_tid) continue;
        std::ifstream in(task.path() / "schedstat");
        double on_cpu = 0, waiting = 0;
        if (in >> on_cpu >> waiting) ns += waiting;
    }
    return ns / 1e6;
}

// The main thread's CPU inside the server's passes (the rest of its CPU in a
// round is the test clients'), and the passes of a login phase that lasted the
// whole poll time-out: a login held until then shows there (so does, on a
// loaded machine, a pass that waited that long for a slowed hash).
double server_pass_cpu_ms = 0;
int long_passes = 0;

// Pool threads left without work once the queue has run dry (the last wave),
// in thread-milliseconds, sampled after each pass: a finished hash wakes the
// pass, so each fall in the count is seen as it happens. A lower bound: a
// thread counts as busy until the pass has taken its completion.
struct LastWave {
    WorkPool* pool = nullptr;
    int threads = 0;
    bool on = false;
    int idle = 0;
    std::chrono::steady_clock::time_point since;
    double idle_ms = 0;

    void start() {
        on = true;
        idle = 0;
        since = std::chrono::steady_clock::now();
    }
    void sample() {
        if (!on) return;
        idle_ms += idle * ms_since(since);
        since = std::chrono::steady_clock::now();
        idle = std::max(0, threads - static_cast<int>(pool->in_flight()));
    }
    void stop() {
        sample();
        on = false;
    }
} last_wave;

using Clients = std::vector<std::unique_ptr<TestClient>>;

// Connects `n` clients from addresses of their own (the per-address cap stays
// out of the way); their session ids go to `ids`. False when one failed.
bool connect_clients(OrvaneServer& server, int first, int n, Clients& clients, std::vector<uint32_t>& ids) {
    for (int i = first; i < first + n; ++i) {
        auto c = std::make_unique<TestClient>();
        c->set_pump([&server] {
            const double at = thread_cpu_ms();
            const auto started = std::chrono::steady_clock::now();
            server.run_pass();
            server_pass_cpu_ms += thread_cpu_ms() - at;
            if (last_wave.on && ms_since(started) >= OrvaneServer::POLL_TIMEOUT_MS) ++long_passes;
            last_wave.sample();
        });
        const std::string source = "127.0.1." + std::to_string(i + 1);
        if (!c->connect(server.connections->port(), {.tls = false, .source_address = source}) || !c->read_greeting())
            return false;
        ids.push_back(server.connections->get_all_sessions().back()->id);
        clients.push_back(std::move(c));
    }
    return true;
}

void log_in(OrvaneServer& server, uint32_t session_id, int account) {
    BinaryWriter w;
    serialize(w, AuthLoginRequest{"bench" + std::to_string(account), "cred", "", ""});
    BinaryReader r(w.data());
    server.handle_auth_login(*server.connections->get_session(session_id), r);
}

int count_commit(void* commits) {
    ++*static_cast<int*>(commits);
    return 0;
}

// The pool's bounds; returns verifications per second on one thread alone.
double report_bounds(benchmark::State& state, unsigned threads) {
    // In this order: one thread alone measured first runs slower (the
    // machine seems to need a busy spell to reach its full speed).
    state.counters["concurrent_bound_per_s"] = concurrent_verifications_per_second(threads);
    const double per_thread = verifications_per_second();
    state.counters["pool_threads"] = threads;
    state.counters["verify_per_s_per_thread"] = per_thread;
    state.counters["pool_bound_per_s"] = per_thread * threads;
    // The same measure three times more, after the bound's: how far one
    // thread's speed moves from one sample to the next on this machine.
    double slowest = per_thread, fastest = per_thread;
    for (int i = 0; i < 3; ++i) {
        const double again = verifications_per_second();
        slowest = std::min(slowest, again);
        fastest = std::max(fastest, again);
    }
    state.counters["verify_per_s_alone_min"] = slowest;
    state.counters["verify_per_s_alone_max"] = fastest;
    return per_thread;
}

unsigned pool_threads() { return static_cast<unsigned>(general_pool_threads(std::thread::hardware_concurrency())); }

// A running server with the accounts bench0.. of the logins, or null (the
// benchmark is then skipped).
std::unique_ptr<OrvaneServer> bench_server(benchmark::State& state, orvane::test::TempDir& dir, int accounts) {
    auto server = std::make_unique<OrvaneServer>(orvane::test::server_test_config(dir));
    if (!server->init()) {
        state.SkipWithError("server did not start");
        return nullptr;
    }
    server->running = true;
    for (int i = 0; i < accounts; ++i) server->auth->register_user("bench" + std::to_string(i), "cred");
    return server;
}

void BM_LoginsPerSecond(benchmark::State& state) {
    orvane::test::TempDir dir;
    const std::unique_ptr<OrvaneServer> started = bench_server(state, dir, CLIENTS);
    if (!started) return;
    OrvaneServer& server = *started;
    const unsigned threads = pool_threads();
    last_wave.pool = server.work_pool.get();
    last_wave.threads = static_cast<int>(threads);

    int64_t logins = 0;
    double round_ms = 0, connect_ms = 0, phase_ms = 0;  // wall time
    double main_cpu_ms = 0, server_cpu_ms = 0, pool_cpu_ms = 0, pool_wait_ms = 0;
    for (auto _ : state) {
        Clients clients;
        std::vector<uint32_t> ids;
        const auto round_start = std::chrono::steady_clock::now();
        if (!connect_clients(server, 0, CLIENTS, clients, ids)) return state.SkipWithError("connect failed");
        connect_ms += ms_since(round_start);

        const auto phase_start = std::chrono::steady_clock::now();
        const double main_at = thread_cpu_ms(), process_at = process_cpu_ms();
        const double pass_at = server_pass_cpu_ms, wait_at = other_threads_wait_ms();
        last_wave.start();
        for (int i = 0; i < CLIENTS; ++i) log_in(server, ids[i], i);
        const double handlers = thread_cpu_ms() - main_at;
        for (auto& c : clients) {
            if (!c->await_frame(30000, static_cast<uint16_t>(MessageType::MemberGateState)))
                return state.SkipWithError("no initial state");
            ++logins;
        }
        last_wave.stop();
        phase_ms += ms_since(phase_start);
        const double main = thread_cpu_ms() - main_at;
        main_cpu_ms += main;
        server_cpu_ms += handlers + server_pass_cpu_ms - pass_at;
        // The process's other threads are the pool's but for a few background
        // workers (the WAL checkpointer among them) with little to do here,
        // so their CPU is in all but a small part the hashing.
        pool_cpu_ms += process_cpu_ms() - process_at - main;
        pool_wait_ms += other_threads_wait_ms() - wait_at;

        for (auto& c : clients) c->close();
        round_ms += ms_since(round_start);
    }

    // One more login, alone, with its statements and commits counted (the
    // password check's completion included).
    Clients one;
    std::vector<uint32_t> one_id;
    int commits = 0;
    orvane::test::StatementTrace trace;
    for (int i = 0; i < 50; ++i) server.run_pass();  // the round's closed sessions leave first
    if (connect_clients(server, CLIENTS, 1, one, one_id)) {
        sqlite3_commit_hook(server.db->handle(), &count_commit, &commits);
        trace = orvane::test::trace_statements(*server.db, [&] {
            log_in(server, one_id[0], 0);
            one[0]->await_frame(30000, static_cast<uint16_t>(MessageType::MemberGateState));
            server.run_pass();
        });
        sqlite3_commit_hook(server.db->handle(), nullptr, nullptr);
    }
    const double rounds = static_cast<double>(state.iterations());
    const double done = logins > 0 ? static_cast<double>(logins) : 1;
    const double pool_ms = threads * phase_ms;  // what the pool's threads could have run
    const double per_thread = report_bounds(state, threads);
    state.counters["logins_per_s"] = benchmark::Counter(static_cast<double>(logins), benchmark::Counter::kIsRate);

    state.counters["connect_ms_per_round"] = connect_ms / rounds;
    state.counters["login_phase_ms_per_round"] = phase_ms / rounds;
    state.counters["login_phase_logins_per_s"] = phase_ms > 0 ? static_cast<double>(logins) * 1e3 / phase_ms : 0;
    state.counters["login_phase_share"] = round_ms > 0 ? phase_ms / round_ms : 0;
    state.counters["pool_cpu_ms_per_login"] = pool_cpu_ms / done;
    state.counters["hash_cost_factor"] = pool_cpu_ms > 0 ? 1e3 / per_thread * done / pool_cpu_ms : 0;
    state.counters["pool_cpu_share"] = pool_ms > 0 ? pool_cpu_ms / pool_ms : 0;
    state.counters["pool_wait_share"] = pool_ms > 0 ? pool_wait_ms / pool_ms : 0;
    state.counters["pool_idle_share_last_wave"] = pool_ms > 0 ? last_wave.idle_ms / pool_ms : 0;

    state.counters["main_cpu_ms_per_login"] = main_cpu_ms / done;
    state.counters["server_main_cpu_ms_per_login"] = server_cpu_ms / done;
    state.counters["passes_over_poll_timeout_per_round"] = long_passes / rounds;
    state.counters["statements_per_login"] = trace.count;
    state.counters["commits_per_login"] = commits;
    last_wave = LastWave{};  // its pool goes with this server
}
BENCHMARK(BM_LoginsPerSecond)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The same logins as a steady stream: CLIENTS always in flight, and each
// finished login's client closed and replaced by a new one at once, so no
// thread waits for a round's last hash (only the stream's own last wave, about
// one in forty, is left). Each slot alternates between two accounts, so no
// login replaces a session still leaving.
void BM_LoginsSteady(benchmark::State& state) {
    constexpr int LOGINS = 160;
    orvane::test::TempDir dir;
    const std::unique_ptr<OrvaneServer> started = bench_server(state, dir, 2 * CLIENTS);
    if (!started) return;
    OrvaneServer& server = *started;
    const unsigned threads = pool_threads();

    int64_t logins = 0;
    double stream_ms = 0, pool_cpu_ms = 0, pool_wait_ms = 0;
    for (auto _ : state) {
        Clients slots;
        std::vector<uint32_t> ids;
        if (!connect_clients(server, 0, CLIENTS, slots, ids)) return state.SkipWithError("connect failed");
        const auto start = std::chrono::steady_clock::now();
        const double main_at = thread_cpu_ms(), process_at = process_cpu_ms(), wait_at = other_threads_wait_ms();
        std::vector<int> account(CLIENTS);
        for (int i = 0; i < CLIENTS; ++i) log_in(server, ids[i], account[i] = i);
        int started = CLIENTS, finished = 0;
        while (finished < LOGINS) {
            if (ms_since(start) > 60000) return state.SkipWithError("no initial state");
            server.run_pass();
            for (int i = 0; i < CLIENTS; ++i) {
                if (!slots[i] || !slots[i]->await_frame(0, static_cast<uint16_t>(MessageType::MemberGateState)))
                    continue;
                ++finished;
                slots[i]->close();
                slots[i].reset();
                if (started == LOGINS) continue;
                Clients fresh;
                std::vector<uint32_t> fresh_id;
                if (!connect_clients(server, i, 1, fresh, fresh_id)) return state.SkipWithError("connect failed");
                account[i] = (account[i] + CLIENTS) % (2 * CLIENTS);
                log_in(server, fresh_id[0], account[i]);
                slots[i] = std::move(fresh[0]);
                ++started;
            }
        }
        stream_ms += ms_since(start);
        pool_cpu_ms += process_cpu_ms() - process_at - (thread_cpu_ms() - main_at);
        pool_wait_ms += other_threads_wait_ms() - wait_at;
        logins += finished;
        // The closed sessions leave before the next stream.
        for (int i = 0; i < 50 && !server.connections->get_all_sessions().empty(); ++i) server.run_pass();
    }
    const double per_thread = report_bounds(state, threads);
    const double pool_ms = threads * stream_ms;
    // Over the streams alone; logins_per_s / pool_bound_per_s is
    // hash_cost_factor x pool_cpu_share, as in the rounds.
    state.counters["logins_per_s"] = stream_ms > 0 ? static_cast<double>(logins) * 1e3 / stream_ms : 0;
    state.counters["pool_cpu_ms_per_login"] = logins > 0 ? pool_cpu_ms / static_cast<double>(logins) : 0;
    state.counters["hash_cost_factor"] = pool_cpu_ms > 0 ? 1e3 / per_thread * static_cast<double>(logins) / pool_cpu_ms : 0;
    state.counters["pool_cpu_share"] = pool_ms > 0 ? pool_cpu_ms / pool_ms : 0;
    state.counters["pool_wait_share"] = pool_ms > 0 ? pool_wait_ms / pool_ms : 0;
}
BENCHMARK(BM_LoginsSteady)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
