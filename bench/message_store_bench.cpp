// Posts stored per second against a real file with synchronous=FULL: one
// store_message plus the author's read-marker upsert per post, committed once
// per 1, 10 or 100 posts (the pass's batch), next to the machine's raw
// commits per second (one one-row insert per commit).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "common/clock.h"
#include "server/channels/message_store.h"
#include "server/channels/read_marker_store.h"
#include "server/net/connection_manager.h"
#include "server/db/database.h"
#include "server/db/pass_transaction.h"
#include "tests/support/test_database.h"

using namespace orvane::server;

namespace {

void BM_RawCommits(benchmark::State& state) {
    orvane::test::TestDatabase tdb;
    if (!tdb.ready() || !tdb.db().execute("CREATE TABLE t (v INTEGER)")) std::abort();
    for (auto _ : state) {
        auto st = tdb.db().prepare("INSERT INTO t VALUES (1)");
        if (!st.execute()) std::abort();
    }
    state.counters["commits/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawCommits)->UseRealTime()->Unit(benchmark::kMicrosecond);  // a commit waits on the disk, not the CPU

void BM_PostsPerCommit(benchmark::State& state) {
    orvane::test::TestDatabase tdb;
    Database& db = tdb.db();
    if (!tdb.ready() || !db.execute("INSERT INTO users (id, username, password_hash, created_at) VALUES (7, 'b', 'h', 0)"))
        std::abort();
    MessageStore store(db);
    ConnectionManager connections;
    const int64_t batch = state.range(0);
    for (auto _ : state) {
        PassTransaction pass(db, connections);  // its end commits the batch
        for (int64_t i = 0; i < batch; ++i) {
            const uint64_t id = store.store_message(1, 7, "an ordinary post of a few dozen bytes", orvane::now_ms(), 0, 0, 0, "");
            if (id == 0 || !channels::store_read_marker(db, 7, 1, id, orvane::now_ms())) std::abort();
        }
    }
    state.counters["posts/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * batch), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PostsPerCommit)->ArgName("posts_per_commit")->Arg(1)->Arg(10)->Arg(100)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
