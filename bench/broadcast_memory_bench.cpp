// Heap held by the write queues when one maximal post is broadcast to 100
// members who have not read it yet: a copy of the frame per receiver (the
// `copied` run, as every broadcast was queued before frames were shared)
// against one buffer shared by all of them (`shared`, the senders' path).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <vector>

#include "bench/quiet_stdout.h"
#include "common/packet.h"
#include "server/core/orvane_server.h"
#include "server/net/connection_manager.h"
#include "tests/support/test_client.h"

using namespace orvane;
using orvane::server::ClientSession;
using orvane::server::ConnectionManager;
using orvane::server::SharedFrame;

namespace {

constexpr int kMembers = 100;

// Heap in use, mapped blocks (large buffers) included.
size_t heap_in_use() {
    const struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

void BM_MaximalPostToHundredMembers(benchmark::State& state) {
    const bool shared = state.range(0) == 1;
    bench::QuietStdout quiet;
    ConnectionManager mgr;
    mgr.max_per_ip = 1000;
    mgr.max_accepts_per_second = 1000;
    mgr.start(0);
    std::vector<std::unique_ptr<test::TestClient>> clients;
    for (int i = 0; i < kMembers; ++i) {
        clients.push_back(std::make_unique<test::TestClient>());
        clients.back()->set_pump([&] { mgr.poll(1, nullptr, nullptr); });
        if (!clients.back()->connect(mgr.port(), test::TestClient::Options{false, 0, {}, 10000})) {
            state.SkipWithError("connect failed");
            return;
        }
    }
    for (int i = 0; i < 50 && mgr.session_count() < kMembers; ++i) mgr.poll(5, nullptr, nullptr);
    const std::vector<ClientSession*> sessions = mgr.get_all_sessions();
    if (sessions.size() != kMembers) {
        state.SkipWithError("sessions did not open");
        return;
    }
    // Members, not visitors: the member bounds on unsent output.
    for (ClientSession* s : sessions)
        s->connection->set_limits(server::TcpConnection::MAX_PAYLOAD, server::TcpConnection::MAX_UNSENT);
    const uint32_t post_max = server::OrvaneServer::routes().at(MessageType::TextMessageSend).max_payload;
    BinaryWriter w;
    const std::vector<uint8_t> body(post_max, 0x42);
    w.write_raw(body.data(), body.size());

    for (auto _ : state) {
        malloc_trim(0);
        const size_t before = heap_in_use();
        {
            // Queued and not flushed: what receivers that have not read yet cost.
            const auto frame = std::make_shared<const std::vector<uint8_t>>(build_packet(0x0301, w));
            for (ClientSession* s : sessions) {
                if (shared) s->send_packet(SharedFrame(frame));
                else s->send_packet(*frame);
            }
            state.counters["frame_MiB"] = static_cast<double>(frame->size()) / (1024.0 * 1024.0);
        }
        state.counters["held_MiB"] = static_cast<double>(heap_in_use() - before) / (1024.0 * 1024.0);
    }
}
BENCHMARK(BM_MaximalPostToHundredMembers)->ArgName("shared")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
