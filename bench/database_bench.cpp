// Message writes and history reads against a real database file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "server/core/database.h"

namespace {

using orvane::server::Database;
using orvane::server::Transaction;

constexpr int64_t BIG_TABLE_ROWS = 1000000;
constexpr int CHANNELS = 10;

class ScratchFile {
public:
    explicit ScratchFile(const char* name) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "orvane_bench_XXXXXX").string();
        if (mkdtemp(pattern.data())) dir_ = pattern;
        path_ = dir_ + "/" + name;
    }
    ~ScratchFile() {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string dir_, path_;
};

bool open_with_user(Database& db, const std::string& path) {
    if (!db.open(path) || !db.init_schema()) return false;
    return db.execute(
        "INSERT OR IGNORE INTO users (id, username, password_hash, created_at) "
        "VALUES (1, 'bench', 'h', 0)");
}

const char* INSERT_SQL =
    "INSERT INTO messages (channel_id, user_id, content, timestamp) VALUES (?, ?, ?, ?)";

std::string message_text(int64_t i) {
    char text[96];
    int n = std::snprintf(text, sizeof text, "message number %lld about topic%lld with a few ordinary words",
                          static_cast<long long>(i), static_cast<long long>(i % 997));
    return std::string(text, static_cast<std::size_t>(n));
}

// The 1,000,000-message file, built once per run (through the real triggers).
struct BigTable {
    ScratchFile file{"big.db"};
    Database db;
    bool ok = false;

    BigTable() {
        auto start = std::chrono::steady_clock::now();
        if (!open_with_user(db, file.path())) return;
        for (int c = 3; c <= CHANNELS; ++c) {
            Database::Statement st =
                db.prepare("INSERT OR IGNORE INTO channels (id, name, created_at) VALUES (?, 'c', 0)");
            st.bind_int(1, c);
            if (!st.execute()) return;
        }
        // One statement and a large page cache keep the build to seconds;
        // every row still passes the search-index trigger.
        db.execute("PRAGMA cache_size=-262144");
        Transaction tx(db);
        Database::Statement fill = db.prepare(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?1) "
            "INSERT INTO messages (channel_id, user_id, content, timestamp) "
            "SELECT i % ?2 + 1, 1, 'message number ' || i || ' about topic' || (i % 997) || "
            "' with a few ordinary words', 1700000000000 + i FROM n",
            false);
        fill.bind_int64(1, BIG_TABLE_ROWS);
        fill.bind_int(2, CHANNELS);
        if (!fill.execute()) return;
        fill = Database::Statement();
        ok = tx.commit();
        db.execute("PRAGMA cache_size=-2000");  // back to the default for the reads
        auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stderr, "[bench] built %lld messages in %.1f s\n",
                     static_cast<long long>(BIG_TABLE_ROWS), secs);
    }
};

BigTable& big_table() {
    static BigTable table;
    return table;
}

void BM_InsertMessage(benchmark::State& state) {
    ScratchFile file("insert.db");
    Database db;
    if (!open_with_user(db, file.path())) {
        state.SkipWithError("open failed");
        return;
    }
    int64_t i = 0;
    for (auto _ : state) {
        Database::Statement st = db.prepare(INSERT_SQL);
        st.bind_int(1, 1);
        st.bind_int(2, 1);
        st.bind_text(3, message_text(i));
        st.bind_int64(4, 1700000000000 + i);
        if (!st.execute()) {
            state.SkipWithError("insert failed");
            break;
        }
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InsertMessage)->Unit(benchmark::kMicrosecond);

// One page of 50 live messages before a point in a channel's history.
void BM_HistoryPage(benchmark::State& state) {
    BigTable& big = big_table();
    if (!big.ok) {
        state.SkipWithError("building the big table failed");
        return;
    }
    const int64_t span = BIG_TABLE_ROWS;
    int64_t cursor = 0;
    int64_t rows = 0;
    for (auto _ : state) {
        Database::Statement st = big.db.prepare(
            "SELECT id, user_id, content, timestamp, reply_to_id, edited_at FROM messages "
            "WHERE channel_id = ? AND deleted_at IS NULL AND timestamp < ? "
            "ORDER BY timestamp DESC LIMIT 50");
        cursor = (cursor + 7919 * 13) % span;  // spread pages over the whole history
        st.bind_int(1, static_cast<int32_t>(cursor % CHANNELS) + 1);
        st.bind_int64(2, 1700000000000 + cursor + 1000);
        while (st.step()) {
            benchmark::DoNotOptimize(st.col_text(2));
            benchmark::DoNotOptimize(st.col_int64(0));
            ++rows;
        }
    }
    state.counters["rows/page"] =
        benchmark::Counter(static_cast<double>(rows) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_HistoryPage)->Unit(benchmark::kMicrosecond);

}  // namespace
