// Logins per second through the real login path (handler, password check on
// the general work pool, completion, session start with its initial state) at
// the default hash cost, next to the bound the pool sets: threads x
// verifications per second per thread, measured on one thread alone and with
// the pool's count of threads hashing at once (the bound the pool can reach).
// Where the rest goes: each round's time split into connecting the clients
// (the pool idle) and the logins themselves, the main thread's CPU per login
// (server and test client alike), and the statements and commits of one login.
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/binary_reader.h"
#include "common/crypto/password_hash.h"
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

double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

using Clients = std::vector<std::unique_ptr<TestClient>>;

// Connects `n` clients from addresses of their own (the per-address cap stays
// out of the way); their session ids go to `ids`. False when one failed.
bool connect_clients(OrvaneServer& server, int first, int n, Clients& clients, std::vector<uint32_t>& ids) {
    for (int i = first; i < first + n; ++i) {
        auto c = std::make_unique<TestClient>();
        c->set_pump([&server] { server.run_pass(); });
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

void BM_LoginsPerSecond(benchmark::State& state) {
    orvane::test::TempDir dir;
    OrvaneServer server(orvane::test::server_test_config(dir));
    if (!server.init()) {
        state.SkipWithError("server did not start");
        return;
    }
    server.running = true;
    for (int i = 0; i < CLIENTS; ++i) server.auth->register_user("bench" + std::to_string(i), "cred");
    const unsigned threads = static_cast<unsigned>(general_pool_threads(std::thread::hardware_concurrency()));

    int64_t logins = 0;
    double connect_ms = 0, main_cpu_ms = 0;
    for (auto _ : state) {
        Clients clients;
        std::vector<uint32_t> ids;
        const auto connecting = std::chrono::steady_clock::now();
        if (!connect_clients(server, 0, CLIENTS, clients, ids)) return state.SkipWithError("connect failed");
        connect_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - connecting).count();
        const double cpu_at = thread_cpu_ms();
        for (int i = 0; i < CLIENTS; ++i) log_in(server, ids[i], i);
        for (auto& c : clients) {
            if (!c->await_frame(30000, static_cast<uint16_t>(MessageType::MemberGateState)))
                return state.SkipWithError("no initial state");
            ++logins;
        }
        main_cpu_ms += thread_cpu_ms() - cpu_at;
        for (auto& c : clients) c->close();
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
    state.counters["connect_ms_per_round"] = connect_ms / rounds;
    state.counters["main_cpu_ms_per_login"] = logins > 0 ? main_cpu_ms / static_cast<double>(logins) : 0;
    state.counters["statements_per_login"] = trace.count;
    state.counters["commits_per_login"] = commits;
    state.counters["concurrent_bound_per_s"] = concurrent_verifications_per_second(threads);
    const double per_thread = verifications_per_second();
    state.counters["logins_per_s"] = benchmark::Counter(static_cast<double>(logins), benchmark::Counter::kIsRate);
    state.counters["pool_threads"] = threads;
    state.counters["verify_per_s_per_thread"] = per_thread;
    state.counters["pool_bound_per_s"] = per_thread * threads;
}
BENCHMARK(BM_LoginsPerSecond)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
