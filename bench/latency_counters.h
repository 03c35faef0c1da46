// Per-iteration latencies reported as Google Benchmark counters: the mean
// hides the tail, so the benchmarks that have a latency goal time each
// iteration themselves and report p50, p99 and the maximum.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace orvane::bench {

// Sorts `us` (microseconds) and sets p50_us, p99_us and max_us.
inline void report_latency(benchmark::State& state, std::vector<double>& us) {
    std::sort(us.begin(), us.end());
    auto at = [&](double q) {
        return us.empty() ? 0.0 : us[static_cast<std::size_t>(q * static_cast<double>(us.size() - 1))];
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = us.empty() ? 0.0 : us.back();
}

}  // namespace orvane::bench
