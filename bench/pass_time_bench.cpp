// Main-loop pass time under a write load: 200 logged-in members on socket
// pairs each move a read marker in every pass (200 upserts, one commit per
// pass), with write-ahead-log checkpoints on their own thread (1) or on the
// committing main thread as SQLite does by default (0). Reports the pass
// time's p50 and p99 in microseconds.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/latency_counters.h"
#include "bench/paired_sessions.h"
#include "bench/quiet_stdout.h"
#include "common/clock.h"
#include "common/packet.h"
#include "common/protocol/channel_records.h"
#include "server/channels/message_store.h"
#include "server/net/connection_manager.h"
#include "server/db/database.h"
#include "server/core/orvane_server.h"
#include "server/net/tcp_connection.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_config.h"

using namespace orvane;
using namespace orvane::server;

namespace {

constexpr int kMembers = 200;

struct Fixture {
    test::TempDir dir;
    std::unique_ptr<OrvaneServer> server;
    bench::PairedSessions sessions;
    uint64_t first = 0, second = 0;

    Fixture() {
        server = std::make_unique<OrvaneServer>(test::server_test_config(dir));
        if (!server->init()) std::abort();
        server->running = true;
        for (int i = 0; i < kMembers; ++i) {
            const std::string name = std::to_string(1000 + i);
            auto st = server->db->prepare("INSERT INTO users (username, password_hash, created_at) VALUES (?, 'h', 0)");
            st.bind_text(1, name);
            if (!st.execute()) std::abort();
            sessions.add(*server->connections, static_cast<uint32_t>(st.last_insert_id()), name);
        }
        first = server->messages->store_message(1, 1, "a", now_ms(), 0, 0, 0, "");
        second = server->messages->store_message(1, 1, "b", now_ms(), 0, 0, 0, "");
    }
};

void BM_PassTimeUnderWrites(benchmark::State& state) {
    bench::QuietStdout quiet;
    Fixture f;
    f.server->db->set_background_checkpoints(state.range(0) != 0);
    std::vector<double> us;
    bool flip = false;
    for (auto _ : state) {
        // Every member marks one of two messages read, in turn, so each
        // request is a real upsert.
        flip = !flip;
        const std::vector<uint8_t> frame = build_packet(static_cast<uint16_t>(MessageType::ChannelMarkRead), [&] {
            BinaryWriter w;
            serialize(w, ChannelMarkRead{1, flip ? f.first : f.second, true});
            return w;
        }());
        for (int fd : f.sessions.peers())
            if (write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) std::abort();
        const auto start = std::chrono::steady_clock::now();
        f.server->run_pass();
        const double took = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        us.push_back(took);
        state.SetIterationTime(took / 1e6);
    }
    orvane::bench::report_latency(state, us);
    state.counters["checkpoints_on_thread"] = static_cast<double>(f.server->db->background_checkpoints());
}
BENCHMARK(BM_PassTimeUnderWrites)
    ->ArgName("checkpoint_thread")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(3000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
