// Search and history pages over 100,000 messages posted the way the server
// posts them, next to the same messages indexed the former way, so that what
// the once-per-pass index fill did to reads can be judged in one run:
// - per_pass (arg 0): every message stored through MessageStore in passes of
//   80 posts, each pass one commit with one index fill;
// - per_row (arg 1): the same rows inserted in batches of 80 with a savepoint
//   per row and an insert trigger indexing row by row (FTS5 writes a segment
//   at each savepoint), the trigger dropped once built.
// Both files are built once per run in a temp folder. Each benchmark reports
// p50 and p99 per search or page; the index's size and its structure record
// (which grows with the segments left unmerged) are counters.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/latency_counters.h"
#include "bench/quiet_stdout.h"
#include "server/channels/message_store.h"
#include "server/db/database.h"
#include "server/db/pass_transaction.h"
#include "server/net/connection_manager.h"
#include "tests/support/temp_dir.h"

namespace {

using orvane::server::ConnectionManager;
using orvane::server::Database;
using orvane::server::MessageStore;
using orvane::server::PassTransaction;

constexpr int MESSAGES = 100000;
constexpr int PER_PASS = 80;
constexpr int CHANNELS = 10;  // 1 and 3..11; 2 is the voice channel
constexpr int64_t BASE_MS = 1700000000000;

uint32_t channel_of(int i) { return i % CHANNELS == 0 ? 1 : static_cast<uint32_t>(i % CHANNELS + 2); }
uint32_t author_of(int i) { return static_cast<uint32_t>(i % 50 + 1); }
std::string text_of(int i) {
    return "message number " + std::to_string(i) + " about topic" + std::to_string(i % 997) +
           " with a few ordinary words";
}

bool add_members_and_channels(Database& db) {
    return db.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) "
                      "INSERT INTO users (id, username, password_hash, created_at) SELECT i, 'member' || i, 'h', 0 "
                      "FROM n") &&
           db.execute("WITH RECURSIVE n(i) AS (SELECT 3 UNION ALL SELECT i + 1 FROM n WHERE i < 11) "
                      "INSERT INTO channels (id, name, created_at) SELECT i, 'channel' || i, 0 FROM n");
}

bool build_per_pass(Database& db) {
    MessageStore store(db);
    ConnectionManager connections;
    PassTransaction pass(db, connections);
    for (int i = 0; i < MESSAGES; ++i) {
        if (store.store_message(channel_of(i), author_of(i), text_of(i), BASE_MS + i, 0, 0, 0, "") == 0) return false;
        if ((i + 1) % PER_PASS == 0 && !pass.commit()) return false;
    }
    return pass.commit();
}

bool build_per_row(Database& db) {
    if (!db.execute("CREATE TRIGGER former_fts_ai AFTER INSERT ON messages BEGIN "
                    "INSERT INTO messages_fts(rowid, content) VALUES (NEW.id, NEW.content); END"))
        return false;
    auto insert = [&db](int i) {
        auto stmt = db.prepare("INSERT INTO messages (channel_id, user_id, content, timestamp) VALUES (?, ?, ?, ?)");
        stmt.bind_int64(1, channel_of(i));
        stmt.bind_int64(2, author_of(i));
        stmt.bind_text(3, text_of(i));
        stmt.bind_int64(4, BASE_MS + i);
        return stmt.execute();
    };
    for (int i = 0; i < MESSAGES; i += PER_PASS) {
        if (!db.execute("BEGIN")) return false;
        for (int k = i; k < i + PER_PASS && k < MESSAGES; ++k) {
            if (!db.execute("SAVEPOINT row") || !insert(k) || !db.execute("RELEASE row")) return false;
        }
        if (!db.execute("COMMIT")) return false;
    }
    return db.execute("DROP TRIGGER former_fts_ai");
}

struct Shapes {
    orvane::test::TempDir dir;
    std::unique_ptr<Database> db[2];
};

// Both files, built on first use; a null entry when its build failed.
Shapes& shapes() {
    static Shapes s;
    [[maybe_unused]] static const bool built = [] {
        for (int k = 0; k < 2; ++k) {
            auto db = std::make_unique<Database>();
            const std::string path = (s.dir.path() / (k == 0 ? "per_pass.db" : "per_row.db")).string();
            const auto start = std::chrono::steady_clock::now();
            bool ok = db->open(path) && db->init_schema() && add_members_and_channels(*db);
            ok = ok && (k == 0 ? build_per_pass(*db) : build_per_row(*db));
            ok = ok && db->execute("INSERT INTO messages_fts(messages_fts) VALUES ('integrity-check')");
            std::fprintf(stderr, "[bench] %s: %d messages in %.1f s%s\n", k == 0 ? "per_pass" : "per_row", MESSAGES,
                         std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                         ok ? "" : ", FAILED");
            if (ok) s.db[k] = std::move(db);
        }
        return true;
    }();
    return s;
}

void index_counters(benchmark::State& state, Database& db) {
    auto bytes = db.prepare("SELECT sum(length(block)) FROM messages_fts_data");
    if (bytes.step()) state.counters["index_bytes"] = static_cast<double>(bytes.col_int64(0));
    auto structure = db.prepare("SELECT length(block) FROM messages_fts_data WHERE id = 10");
    if (structure.step()) state.counters["structure_bytes"] = static_cast<double>(structure.col_int64(0));
}

// `channel` 0 searches every channel.
void BM_SearchTopic(benchmark::State& state, uint32_t channel) {
    orvane::bench::QuietStdout quiet;
    Database* db = shapes().db[state.range(0)].get();
    if (db == nullptr) return state.SkipWithError("building the messages failed");
    MessageStore store(*db);
    std::vector<uint32_t> all;
    for (int i = 0; i < CHANNELS; ++i) all.push_back(channel_of(i));
    std::mt19937_64 rng(7);
    std::vector<double> us;
    int64_t hits = 0;
    for (auto _ : state) {
        const std::string text = "about topic" + std::to_string(rng() % 997);
        const auto start = std::chrono::steady_clock::now();
        auto found = store.search(MessageStore::search_phrase(text), channel, all, 100);
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        hits += found ? static_cast<int64_t>(found->size()) : 0;
    }
    orvane::bench::report_latency(state, us);
    state.counters["hits/search"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
    index_counters(state, *db);
}

void BM_HistoryPage(benchmark::State& state) {
    orvane::bench::QuietStdout quiet;
    Database* db = shapes().db[state.range(0)].get();
    if (db == nullptr) return state.SkipWithError("building the messages failed");
    MessageStore store(*db);
    std::mt19937_64 rng(11);
    std::vector<double> us;
    for (auto _ : state) {
        const int i = static_cast<int>(rng() % MESSAGES);
        const auto start = std::chrono::steady_clock::now();
        auto page = store.get_history(channel_of(i), BASE_MS + i, 50);
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(page);
    }
    orvane::bench::report_latency(state, us);
}

void BM_SearchTopicAllChannels(benchmark::State& state) { BM_SearchTopic(state, 0); }
void BM_SearchTopicOneChannel(benchmark::State& state) { BM_SearchTopic(state, 1); }

BENCHMARK(BM_SearchTopicAllChannels)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(500);
BENCHMARK(BM_SearchTopicOneChannel)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(500);
BENCHMARK(BM_HistoryPage)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
