// Message writes and history reads against a real database file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/message_fixture.h"
#include "server/db/database.h"

namespace {

using orvane::server::Database;

// Creates a unique directory under the system temp path; the database file itself is left for
// Database::open to create.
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
        // remove_all clears the whole directory, so any files written beside the database go too;
        // the error_code form keeps the destructor from throwing.
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string dir_, path_;
};

bool open_with_user(Database& db, const std::string& path) {
    // INSERT OR IGNORE leaves an existing user 1 in place, so reopening a file that already has it
    // still succeeds; the inserts below store their messages under that id.
    if (!db.open(path) || !db.init_schema()) return false;
    return db.execute(
        "INSERT OR IGNORE INTO users (id, username, password_hash, created_at) "
        "VALUES (1, 'bench', 'h', 0)");
}

const char* INSERT_SQL =
    "INSERT INTO messages (channel_id, user_id, content, timestamp) VALUES (?, ?, ?, ?)";

// snprintf's return value gives the text's length. Worked case: i = 1000 yields "message number
// 1000 about topic3 …", since 1000 % 997 = 3.
std::string message_text(int64_t i) {
    char text[96];
    int n = std::snprintf(text, sizeof text, "message number %lld about topic%lld with a few ordinary words",
                          static_cast<long long>(i), static_cast<long long>(i % 997));
    return std::string(text, static_cast<std::size_t>(n));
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
        // Prepared anew in every iteration, so the time includes whatever prepare costs for a
        // repeated SQL string.
        Database::Statement st = db.prepare(INSERT_SQL);
        st.bind_int(1, 1);
        st.bind_int(2, 1);
        st.bind_text(3, message_text(i));
        // The timestamp grows by 1 ms per insert, so rows keep arriving in time order.
        st.bind_int64(4, 1700000000000 + i);
        if (!st.execute()) {
            state.SkipWithError("insert failed");
            // Stops the loop at once, since the run is already marked as failed.
            break;
        }
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InsertMessage)->Unit(benchmark::kMicrosecond);

// One page of 50 live messages before a point in a channel's history.
void BM_HistoryPage(benchmark::State& state) {
    Database* db = orvane::bench::message_fixture();
    if (db == nullptr) {
        state.SkipWithError("building the message fixture failed");
        return;
    }
    const int64_t span = orvane::bench::FIXTURE_MESSAGES;
    int64_t cursor = 0;
    int64_t rows = 0;
    for (auto _ : state) {
        Database::Statement st = db->prepare(
            "SELECT id, user_id, content, timestamp, reply_to_id, edited_at FROM messages "
            "WHERE channel_id = ? AND deleted_at IS NULL AND timestamp < ? "
            "ORDER BY timestamp DESC LIMIT 50");
        // Each page moves the cursor on by 7919 * 13 = 102947 modulo span; the timestamp bound is
        // FIXTURE_BASE_MS + cursor + 1000, so a cursor of 102947 asks for rows before
        // FIXTURE_BASE_MS + 103947.
        cursor = (cursor + 7919 * 13) % span;  // spread pages over the whole history
        st.bind_int64(1, orvane::bench::fixture_channel(cursor));
        st.bind_int64(2, orvane::bench::FIXTURE_BASE_MS + cursor + 1000);
        while (st.step()) {
            benchmark::DoNotOptimize(st.col_text(2));
            benchmark::DoNotOptimize(st.col_int64(0));
            ++rows;
        }
    }
    // Average rows returned per page; a value under 50 shows that some pages came up short.
    state.counters["rows/page"] =
        benchmark::Counter(static_cast<double>(rows) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_HistoryPage)->Unit(benchmark::kMicrosecond);

}  // namespace
