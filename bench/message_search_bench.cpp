// Message search and channel purge on the shared 1,000,000-message fixture.
// Search: a phrase matching about 1,000 messages over every channel, the same
// phrase in one channel (about 100 of them there), and a phrase matching
// nearly every message over every channel; p50 and p99 per search as the
// search thread runs it (store call, hits with extras).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench/latency_counters.h"
#include "bench/message_fixture.h"
#include "bench/quiet_stdout.h"
#include "server/channels/message_store.h"

namespace {

using orvane::server::Database;
using orvane::server::MessageStore;
namespace fx = orvane::bench;

const std::vector<uint32_t>& all_channels() {
    static const std::vector<uint32_t> ids = [] {
        std::vector<uint32_t> out;
        for (int k = 0; k < fx::FIXTURE_CHANNELS; ++k) out.push_back(fx::fixture_channel(k));
        return out;
    }();
    return ids;
}

// `channel` 0: every fixture channel. `query` gets a random topic number
// appended when `topic` is set.
void run_search(benchmark::State& state, uint32_t channel, const std::string& query, bool topic) {
    fx::QuietStdout quiet;
    Database* db = fx::message_fixture();
    if (db == nullptr) return state.SkipWithError("building the message fixture failed");
    MessageStore store(*db);
    std::mt19937_64 rng(7);
    std::vector<double> us;
    int64_t hits = 0;
    for (auto _ : state) {
        const std::string text = topic ? query + std::to_string(rng() % 997) : query;
        const auto start = std::chrono::steady_clock::now();
        auto found = store.search(MessageStore::search_phrase(text), channel, all_channels(), 100);
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        hits += found ? static_cast<int64_t>(found->size()) : 0;
    }
    fx::report_latency(state, us);
    state.counters["hits/search"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}

void BM_SearchTopicAllChannels(benchmark::State& state) { run_search(state, 0, "about topic", true); }
void BM_SearchTopicOneChannel(benchmark::State& state) { run_search(state, 1, "about topic", true); }
void BM_SearchBroadAllChannels(benchmark::State& state) { run_search(state, 0, "ordinary words", false); }

BENCHMARK(BM_SearchTopicAllChannels)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_SearchTopicOneChannel)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_SearchBroadAllChannels)->Unit(benchmark::kMillisecond)->Iterations(5);


}  // namespace
