// Time from a pool job finishing to its completion running on the polling
// thread: the main loop's wait ends on the pool's wake-up instead of at its
// 50 ms time-out.
#include <benchmark/benchmark.h>

#include <chrono>

#include "common/work_pool.h"
#include "server/net/connection_manager.h"

namespace {

using orvane::WorkPool;
using orvane::server::ConnectionManager;

void BM_CompletionAfterWake(benchmark::State& state) {
    ConnectionManager mgr;
    if (!mgr.start(0)) {
        state.SkipWithError("listen failed");
        return;
    }
    WorkPool pool(1, 4, [&mgr] { mgr.wake(); });
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        Clock::time_point finished{};
        bool done = false;
        pool.submit([&finished] { finished = Clock::now(); }, [&done] { done = true; });
        while (!done) {
            mgr.poll(50, {}, {});
            pool.drain();
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - finished).count());
    }
}
BENCHMARK(BM_CompletionAfterWake)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
