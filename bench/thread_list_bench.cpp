// A channel's thread list as every thread creation and list request builds
// it: 200 threads (100 open, 100 archived), each with a few messages, read
// with and without a viewer. The rows, creator names, message counts and the
// viewer's subscription and mute flags come from a real SQLite file through
// the statement cache: up to four statements per thread.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/started_server.h"
#include "server/channels/channel_manager.h"
#include "server/channels/message_store.h"
#include "server/channels/thread_access.h"
#include "server/channels/thread_manager.h"
#include "server/db/database.h"
#include "server/core/orvane_server.h"
#include "tests/support/live_server.h"
#include "tests/support/temp_dir.h"

using namespace orvane::server;

namespace {

constexpr uint32_t CHANNEL = 1;
constexpr uint32_t VIEWER = 102;

struct Fixture {
    orvane::test::TempDir dir;
    std::unique_ptr<OrvaneServer> server;

    Fixture() {
        server = orvane::bench::started_server(dir);
        Database& db = *server->db;
        if (!db.execute("INSERT INTO users (id, username, password_hash, created_at) VALUES "
                        "(101, 'creator', 'x', 0), (102, 'viewer', 'x', 0)"))
            std::abort();
        const uint64_t parent = server->messages->store_message(CHANNEL, 101, "parent", 1, 0, 0, 0, "");
        if (parent == 0 || !db.execute("BEGIN")) std::abort();
        ThreadManager& threads = *server->threads;
        for (int i = 0; i < 200; ++i) {
            const uint64_t id = threads.create_thread(CHANNEL, parent, "thread " + std::to_string(i), 101, false, i);
            if (id == 0) std::abort();
            for (int m = 0; m < 5; ++m) (void)threads.store_message(id, 101, "words", i, 0);
            if (i % 2 == 0) threads.subscribe(id, VIEWER);
            if (i >= 100 && !threads.archive_thread(id)) std::abort();
        }
        if (!db.execute("COMMIT")) std::abort();
        // The list the figures stand for.
        if (channels::build_thread_list(*server, CHANNEL, VIEWER).threads.size() != 200) std::abort();
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_ThreadList(benchmark::State& state, uint32_t viewer) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(channels::build_thread_list(*f.server, CHANNEL, viewer));
    state.counters["threads"] = 200;
}
BENCHMARK_CAPTURE(BM_ThreadList, with_viewer, VIEWER)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ThreadList, no_viewer, 0u)->Unit(benchmark::kMicrosecond);

}  // namespace
