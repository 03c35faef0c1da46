// An upload's chunks through the media store, next to a plain stream append of
// the same bytes into the same folder: the store's lock and checks should vanish
// in the write. Each file grows to FILE_BYTES; starting and finishing a file
// is left out of the timing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/quiet_stdout.h"
#include "server/media/media_store.h"
#include "tests/support/test_database.h"

namespace {

using orvane::server::MediaStore;

constexpr uint32_t CHUNK_BYTES = 64 * 1024;
constexpr uint32_t FILE_BYTES = 64 * 1024 * 1024;

void BM_StoreWriteChunk(benchmark::State& state) {
    orvane::bench::QuietStdout quiet;
    orvane::test::TestDatabase tdb;
    if (!tdb.ready() ||
        !tdb.db().execute("INSERT INTO users (id, username, password_hash, created_at) VALUES (1, 'u', 'x', 0)")) {
        state.SkipWithError("no database");
        return;
    }
    MediaStore store(tdb.db(), tdb.dir().file("media"));
    const std::vector<uint8_t> chunk(CHUNK_BYTES, 0x5a);
    uint64_t id = 0;
    uint32_t offset = FILE_BYTES;
    for (auto _ : state) {
        if (offset == FILE_BYTES) {
            state.PauseTiming();
            if (id != 0) {
                (void)store.finalize_upload(id, false);
                (void)store.remove_file(id);
            }
            id = store.begin_upload(1, 0, "bench.bin", FILE_BYTES, "application/octet-stream", false, 0).media_id;
            offset = 0;
            state.ResumeTiming();
        }
        if (!store.write_chunk(id, offset, chunk.data(), chunk.size())) {
            state.SkipWithError("chunk refused");
            break;
        }
        offset += CHUNK_BYTES;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * CHUNK_BYTES);
}
BENCHMARK(BM_StoreWriteChunk);

void BM_PlainAppend(benchmark::State& state) {
    orvane::test::TempDir dir;
    const std::string path = dir.file("plain.bin");
    const std::vector<uint8_t> chunk(CHUNK_BYTES, 0x5a);
    std::ofstream out;
    uint32_t offset = FILE_BYTES;
    for (auto _ : state) {
        if (offset == FILE_BYTES) {
            state.PauseTiming();
            out.close();
            std::filesystem::remove(path);
            out.open(path, std::ios::binary | std::ios::trunc);
            offset = 0;
            state.ResumeTiming();
        }
        out.write(reinterpret_cast<const char*>(chunk.data()), CHUNK_BYTES);
        offset += CHUNK_BYTES;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * CHUNK_BYTES);
}
BENCHMARK(BM_PlainAppend);

}  // namespace
