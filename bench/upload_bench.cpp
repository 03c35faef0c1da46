// Upload throughput on the release binary over loopback TLS: 100 MiB sent
// as 64 KiB MediaUploadChunk frames until the MediaUploadResult comes back,
// against the same frames sent over a bare loopback TLS connection to a
// sink that only reads and discards them. Also the server's resident
// memory idle and during the upload: the file goes straight to disk, so
// the peak must not grow by anything near the file's size.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bare_tls_endpoint.h"
#include "bench/media_bench_session.h"
#include "bench/spawned_server.h"
#include "common/protocol/health_records.h"
#include "common/protocol/media_records.h"
#include "server/net/self_signed_cert.h"
#include "tests/support/client_records.h"
#include "tests/support/e2e_member.h"
#include "tests/support/test_client.h"

using namespace orvane;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t FILE_BYTES = 100u * 1048576u;
constexpr uint32_t CHUNK = 65536;

bool send_chunks(test::TestClient& c, uint64_t media_id) {
    return bench::send_upload_chunks(c, media_id, FILE_BYTES, CHUNK);
}

// The bare sink: reads and drops `expected` bytes, then answers with one
// empty frame so the sender can stop its clock.
void discard(SSL* ssl, uint64_t expected) {
    std::vector<char> buf(1 << 16);
    uint64_t got = 0;
    while (got < expected) {
        const int n = SSL_read(ssl, buf.data(), static_cast<int>(buf.size()));
        if (n <= 0) break;
        got += static_cast<uint64_t>(n);
    }
    const uint16_t type = 0x0404;
    const uint8_t done[] = {0, 0, 0, 0, static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8),
                            static_cast<uint8_t>(PROTOCOL_VERSION), 0};
    SSL_write(ssl, done, static_cast<int>(sizeof done));
}

// Wire bytes of every chunk frame of one upload: 8-byte header, u64 id,
// u32 offset, u32 length and the data.
constexpr uint64_t WIRE_BYTES = (FILE_BYTES / CHUNK) * (8ull + 8 + 4 + 4 + CHUNK);

double sink_seconds() {
    bench::BareTlsEndpoint sink([](SSL* ssl) { discard(ssl, WIRE_BYTES); });
    test::TestClient c;
    if (!c.connect(sink.port())) return -1;
    const auto t0 = Clock::now();
    if (!send_chunks(c, 1)) return -1;
    if (!c.await_frame(60000)) return -1;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_Upload100MiB(benchmark::State& state) {
    bench::SpawnedServer server;
    test::TestClient c;
    if (!bench::start_with_owner(server, c, "upload", state)) return;
    test::heartbeat(c, 1);
    const pid_t pid = server.pid();
    const long rss_idle = bench::rss_kib(pid);
    const long hwm_idle = bench::peak_rss_kib(pid);

    std::atomic<bool> sampling{true};
    std::atomic<long> rss_during{0};
    std::thread sampler([&] {
        while (sampling) {
            rss_during = std::max(rss_during.load(), bench::rss_kib(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    double upload_s = 0, sink_s = 0, server_cpu_s = 0;
    for (auto _ : state) {
        const double cpu0 = bench::cpu_seconds(pid);
        const auto t0 = Clock::now();
        test::send_record(c, MessageType::MediaUploadStart,
                          MediaUploadStart{"bench.bin", FILE_BYTES, "application/octet-stream", 1, false, 0});
        const auto ack = test::await<MediaUploadAck>(c, MessageType::MediaUploadAck, 10000);
        if (!ack || !ack->success || !send_chunks(c, ack->media_id)) {
            state.SkipWithError("upload refused");
            break;
        }
        test::send_record(c, MessageType::MediaUploadComplete, MediaUploadComplete{ack->media_id, "", {}, {}, ""});
        const auto result = test::await<MediaUploadResult>(c, MessageType::MediaUploadResult, 60000);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!result || !result->success) {
            state.SkipWithError("upload failed");
            break;
        }
        state.SetIterationTime(s);
        upload_s += s;
        server_cpu_s += bench::cpu_seconds(pid) - cpu0;
        state.PauseTiming();
        // Free the disk for the next round, then the bare-TLS comparison.
        test::send_record(c, MessageType::StorageMediaDelete, StorageMediaDelete{ack->media_id});
        (void)test::await<StorageStatsResponse>(c, MessageType::StorageStatsResponse, 10000);
        sink_s += sink_seconds();
        state.ResumeTiming();
    }
    sampling = false;
    sampler.join();
    const double mb = static_cast<double>(FILE_BYTES) / 1e6 * static_cast<double>(state.iterations());
    state.counters["upload_MBps"] = mb / upload_s;
    state.counters["bare_tls_MBps"] = mb / sink_s;
    state.counters["ratio"] = sink_s / upload_s;
    // Near 1: the server's one thread is the bottleneck, not the network.
    state.counters["server_cpu_share"] = server_cpu_s / upload_s;
    state.counters["rss_idle_kib"] = static_cast<double>(rss_idle);
    state.counters["rss_max_during_kib"] = static_cast<double>(rss_during.load());
    state.counters["hwm_idle_kib"] = static_cast<double>(hwm_idle);
    state.counters["hwm_after_kib"] = static_cast<double>(bench::peak_rss_kib(pid));
    state.counters["hwm_growth_kib"] = static_cast<double>(bench::peak_rss_kib(pid) - hwm_idle);
}
BENCHMARK(BM_Upload100MiB)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
