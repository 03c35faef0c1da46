// Logins per second through the real login path (handler, password check on
// the general work pool, completion, session start with its initial state) at
// the default hash cost, next to the bound the pool sets: threads x
// verifications per second per thread.
#include <benchmark/benchmark.h>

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
    for (auto _ : state) {
        std::vector<std::unique_ptr<TestClient>> clients;
        std::vector<uint32_t> ids;
        for (int i = 0; i < CLIENTS; ++i) {
            auto c = std::make_unique<TestClient>();
            c->set_pump([&server] { server.run_pass(); });
            // One address each: the per-address connection cap stays out of the way.
            const std::string source = "127.0.1." + std::to_string(i + 1);
            if (!c->connect(server.connections->port(), {.tls = false, .source_address = source}) ||
                !c->read_greeting()) {
                state.SkipWithError("connect failed");
                return;
            }
            ids.push_back(server.connections->get_all_sessions().back()->id);
            clients.push_back(std::move(c));
        }
        for (int i = 0; i < CLIENTS; ++i) {
            BinaryWriter w;
            serialize(w, AuthLoginRequest{"bench" + std::to_string(i), "cred", "", ""});
            BinaryReader r(w.data());
            server.handle_auth_login(*server.connections->get_session(ids[i]), r);
        }
        for (auto& c : clients) {
            if (!c->await_frame(30000, static_cast<uint16_t>(MessageType::MemberGateState))) {
                state.SkipWithError("no initial state");
                return;
            }
            ++logins;
            c->close();
        }
    }
    const double per_thread = verifications_per_second();
    state.counters["logins_per_s"] = benchmark::Counter(static_cast<double>(logins), benchmark::Counter::kIsRate);
    state.counters["pool_threads"] = threads;
    state.counters["verify_per_s_per_thread"] = per_thread;
    state.counters["pool_bound_per_s"] = per_thread * threads;
}
BENCHMARK(BM_LoginsPerSecond)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
