// Download throughput on the release binary over loopback TLS: a 100 MiB
// file streamed by the download pump as 64 KiB MediaDownloadChunk frames
// until MediaDownloadComplete, against the same frames sent by a bare
// loopback TLS sender that does nothing else. Also the server's peak memory
// (VmHWM) growth during the downloads: the pump stops while 8 MiB wait
// unsent, so the file is never held whole.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bare_tls_endpoint.h"
#include "bench/media_bench_session.h"
#include "bench/spawned_server.h"
#include "common/binary_writer.h"
#include "common/packet.h"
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
constexpr uint32_t CHUNKS = FILE_BYTES / CHUNK;

// Writes the chunk frames of one file, as the bare sender.
void send_file(SSL* ssl) {
    MediaDownloadChunk chunk{1, 0, std::vector<uint8_t>(CHUNK, 0x5A)};
    for (uint32_t i = 0; i < CHUNKS; ++i) {
        chunk.offset = i * CHUNK;
        BinaryWriter w;
        serialize(w, chunk);
        const std::vector<uint8_t> frame = build_packet(static_cast<uint16_t>(MessageType::MediaDownloadChunk), w);
        if (SSL_write(ssl, frame.data(), static_cast<int>(frame.size())) <= 0) break;
    }
}

// Reads chunk frames until `chunks` came (and, from the server, its complete record).
bool read_chunks(test::TestClient& c, uint32_t chunks, bool until_complete) {
    for (uint32_t got = 0; got < chunks;) {
        const auto f = c.await_frame(30000);
        if (!f) return false;
        if (f->type == static_cast<uint16_t>(MessageType::MediaDownloadChunk)) ++got;
    }
    return !until_complete || c.await_frame(30000, static_cast<uint16_t>(MessageType::MediaDownloadComplete));
}

double bare_seconds() {
    bench::BareTlsEndpoint source(send_file);
    test::TestClient c;
    if (!c.connect(source.port())) return -1;
    const auto t0 = Clock::now();
    if (!read_chunks(c, CHUNKS, false)) return -1;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// One stored file of FILE_BYTES; its id, 0 on failure.
uint64_t upload(test::TestClient& c) {
    test::send_record(c, MessageType::MediaUploadStart,
                      MediaUploadStart{"bench.bin", FILE_BYTES, "application/octet-stream", 1, false, 0});
    const auto ack = test::await<MediaUploadAck>(c, MessageType::MediaUploadAck, 10000);
    if (!ack || !ack->success) return 0;
    if (!bench::send_upload_chunks(c, ack->media_id, FILE_BYTES, CHUNK)) return 0;
    test::send_record(c, MessageType::MediaUploadComplete, MediaUploadComplete{ack->media_id, "", {}, {}, ""});
    const auto result = test::await<MediaUploadResult>(c, MessageType::MediaUploadResult, 60000);
    return result && result->success ? ack->media_id : 0;
}

void BM_Download100MiB(benchmark::State& state) {
    bench::SpawnedServer server;
    test::TestClient c;
    if (!bench::start_with_owner(server, c, "download", state)) return;
    const uint64_t id = upload(c);
    if (id == 0) {
        state.SkipWithError("upload failed");
        return;
    }
    test::heartbeat(c, 1);
    const pid_t pid = server.pid();
    const long hwm_before = bench::peak_rss_kib(pid);

    double download_s = 0, bare_s = 0, server_cpu_s = 0;
    for (auto _ : state) {
        const double cpu0 = bench::cpu_seconds(pid);
        const auto t0 = Clock::now();
        test::send_record(c, MessageType::MediaDownloadRequest, MediaDownloadRequest{id});
        if (!read_chunks(c, CHUNKS, true)) {
            state.SkipWithError("download did not complete");
            break;
        }
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(s);
        download_s += s;
        server_cpu_s += bench::cpu_seconds(pid) - cpu0;
        state.PauseTiming();
        bare_s += bare_seconds();
        state.ResumeTiming();
    }
    const double mb = static_cast<double>(FILE_BYTES) / 1e6 * static_cast<double>(state.iterations());
    state.counters["download_MBps"] = mb / download_s;
    state.counters["bare_tls_MBps"] = mb / bare_s;
    state.counters["ratio"] = bare_s / download_s;
    // Near 1: the server's one thread is the bottleneck, not the client.
    state.counters["server_cpu_share"] = server_cpu_s / download_s;
    state.counters["hwm_before_kib"] = static_cast<double>(hwm_before);
    state.counters["hwm_growth_kib"] = static_cast<double>(bench::peak_rss_kib(pid) - hwm_before);
}
BENCHMARK(BM_Download100MiB)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
