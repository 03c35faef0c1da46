// History and catch-up pages on the shared 1,000,000-message fixture: one
// history page of 50 with its extras at random points, a since page of 500,
// and the extras of a 50-message page alone. Each reports p50 and p99 per
// page and the statements a page runs (SQLite's trace hook counts them).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "bench/latency_counters.h"
#include "bench/message_fixture.h"
#include "bench/quiet_stdout.h"
#include "server/channels/message_store.h"

namespace {

using orvane::TextMessageBroadcast;
using orvane::server::Database;
using orvane::server::MessageStore;
namespace fx = orvane::bench;

// Counts statements while alive; trigger bodies excluded.
class StatementCounter {
public:
    explicit StatementCounter(Database& db) : db_(db) {
        sqlite3_trace_v2(
            db.handle(), SQLITE_TRACE_STMT,
            [](unsigned, void* self, void*, void* sql) {
                const char* text = static_cast<const char*>(sql);
                if (text == nullptr || text[0] != '-') ++static_cast<StatementCounter*>(self)->count;
                return 0;
            },
            this);
    }
    ~StatementCounter() { sqlite3_trace_v2(db_.handle(), 0, nullptr, nullptr); }
    int64_t count = 0;

private:
    Database& db_;
};

Database* fixture_or_skip(benchmark::State& state) {
    Database* db = fx::message_fixture();
    if (db == nullptr) state.SkipWithError("building the message fixture failed");
    return db;
}

// A random message index, skipping the first pages so every page is full.
int64_t random_index(std::mt19937_64& rng) {
    return std::uniform_int_distribution<int64_t>(1000, fx::FIXTURE_MESSAGES - 1)(rng);
}

template <typename Page>
void run_pages(benchmark::State& state, Database& db, Page&& page) {
    std::vector<double> us;
    int64_t rows = 0;
    StatementCounter statements(db);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        rows += page();
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    const auto pages = static_cast<double>(state.iterations());
    fx::report_latency(state, us);
    state.counters["rows/page"] = static_cast<double>(rows) / pages;
    state.counters["statements/page"] = static_cast<double>(statements.count) / pages;
}

void BM_HistoryPageWithExtras(benchmark::State& state) {
    orvane::bench::QuietStdout quiet;
    Database* db = fixture_or_skip(state);
    if (db == nullptr) return;
    MessageStore store(*db);
    std::mt19937_64 rng(42);
    run_pages(state, *db, [&] {
        const int64_t i = random_index(rng);
        auto page = store.get_history(fx::fixture_channel(i), fx::FIXTURE_BASE_MS + i, 50);
        benchmark::DoNotOptimize(page.data());
        return static_cast<int64_t>(page.size());
    });
}
BENCHMARK(BM_HistoryPageWithExtras)->Unit(benchmark::kMicrosecond);

void BM_MessagesSince500(benchmark::State& state) {
    orvane::bench::QuietStdout quiet;
    Database* db = fixture_or_skip(state);
    if (db == nullptr) return;
    MessageStore store(*db);
    std::mt19937_64 rng(43);
    run_pages(state, *db, [&] {
        // 500 messages of one channel span about 5,000 ids.
        const int64_t i = std::uniform_int_distribution<int64_t>(0, fx::FIXTURE_MESSAGES - 6000)(rng);
        auto page = store.get_messages_since(fx::fixture_channel(i), static_cast<uint64_t>(i), 500);
        benchmark::DoNotOptimize(page.data());
        return static_cast<int64_t>(page.size());
    });
}
BENCHMARK(BM_MessagesSince500)->Unit(benchmark::kMicrosecond);

void BM_AttachPageExtras(benchmark::State& state) {
    orvane::bench::QuietStdout quiet;
    Database* db = fixture_or_skip(state);
    if (db == nullptr) return;
    MessageStore store(*db);
    // Pages as the page query leaves them: the extras are stripped again.
    std::mt19937_64 rng(44);
    std::vector<std::vector<TextMessageBroadcast>> pages;
    for (int p = 0; p < 256; ++p) {
        const int64_t i = random_index(rng);
        pages.push_back(store.get_history(fx::fixture_channel(i), fx::FIXTURE_BASE_MS + i, 50));
        for (TextMessageBroadcast& m : pages.back()) {
            m.attachments.clear();
            m.reactions.clear();
            m.signature = {};
            m.post_refs.clear();
        }
    }
    std::size_t next = 0;
    run_pages(state, *db, [&] {
        // In place: attaching again replaces the lists with equal ones.
        std::vector<TextMessageBroadcast>& page = pages[next++ % pages.size()];
        store.attach_page_extras(page);
        benchmark::DoNotOptimize(page.data());
        return static_cast<int64_t>(page.size());
    });
}
BENCHMARK(BM_AttachPageExtras)->Unit(benchmark::kMicrosecond);

}  // namespace
