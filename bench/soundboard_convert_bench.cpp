// A member's heartbeat round trip while a soundboard conversion runs, against
// idle in the same run, on the release binary over loopback TLS. The
// converter is the stand-in "ffmpeg" (tests/support/fake_converter.h) sleeping
// 5 s, so the figure is the main loop's, not the converter's: it runs on the
// work pool, and the goal is a p99 within twice the idle one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/latency_counters.h"
#include "bench/spawned_server.h"
#include "common/protocol/media_records.h"
#include "common/protocol/soundboard_records.h"
#include "tests/support/client_records.h"
#include "tests/support/e2e_member.h"
#include "tests/support/fake_converter.h"
#include "tests/support/test_client.h"

using namespace orvane;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto WINDOW = std::chrono::milliseconds(4500);  // inside the converter's 5 s
constexpr auto PACE = std::chrono::milliseconds(2);

// Heartbeat round trips (µs) for `window`, one every PACE.
std::vector<double> round_trips(test::TestClient& c, std::chrono::milliseconds window, int64_t& stamp) {
    std::vector<double> us;
    const auto end = Clock::now() + window;
    while (Clock::now() < end) {
        const auto t0 = Clock::now();
        if (!test::heartbeat(c, ++stamp)) break;
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        std::this_thread::sleep_until(t0 + PACE);
    }
    return us;
}

// A finished upload of an Ogg-looking file by `c` (who holds MANAGE_SOUNDBOARD); 0 on failure.
uint64_t upload_ogg(test::TestClient& c) {
    std::vector<uint8_t> data(4096, 0x11);
    data[0] = 'O', data[1] = 'g', data[2] = 'g', data[3] = 'S';
    test::send_record(c, MessageType::MediaUploadStart,
                      MediaUploadStart{"tone.ogg", static_cast<uint32_t>(data.size()), "audio/ogg", 0, false, 0});
    const auto ack = test::await<MediaUploadAck>(c, MessageType::MediaUploadAck, 10000);
    if (!ack || !ack->success) return 0;
    test::send_record(c, MessageType::MediaUploadChunk, MediaUploadChunk{ack->media_id, 0, data});
    test::send_record(c, MessageType::MediaUploadComplete, MediaUploadComplete{ack->media_id, "", {}, {}, ""});
    const auto result = test::await<MediaUploadResult>(c, MessageType::MediaUploadResult, 10000);
    return result && result->success ? ack->media_id : 0;
}

void BM_HeartbeatDuringConversion(benchmark::State& state) {
    test::FakeConverter converter;
    converter.mode("sleep");
    bench::SpawnedServer server;
    if (!server.start(ORVANE_SERVER_BINARY, "", "rl_login=1000,1000\nrl_register=1000,1000\nrl_media=1000,1000\n",
                      "soundboard")) {
        state.SkipWithError(("server did not start: " + server.log_text()).c_str());
        return;
    }
    test::TestClient owner, member;
    // The first account is the owner, an administrator.
    for (auto [c, name] : {std::pair{&owner, "owner"}, std::pair{&member, "member"}}) {
        if (!c->connect(server.port()) || !c->read_greeting() || !test::register_user(*c, name) ||
            !test::login(*c, name)) {
            state.SkipWithError("could not log in");
            return;
        }
    }
    int64_t stamp = 0;
    std::vector<double> idle, converting;
    for (auto _ : state) {
        const uint64_t media_id = upload_ogg(owner);
        if (media_id == 0) {
            state.SkipWithError("upload refused");
            return;
        }
        idle = round_trips(member, WINDOW, stamp);
        test::send_record(owner, MessageType::SoundboardUpload, SoundboardUpload{"tone", media_id, ""});
        converting = round_trips(member, WINDOW, stamp);
        const auto done = test::await<SoundboardUploadResponse>(owner, MessageType::SoundboardUploadResponse, 15000);
        if (!done || !done->success) {
            state.SkipWithError("conversion failed");
            return;
        }
    }
    // p50_us, p99_us and max_us are the converting window's; idle_* the idle one's.
    bench::report_latency(state, idle);
    for (const char* k : {"p50_us", "p99_us", "max_us"}) state.counters[std::string("idle_") + k] = state.counters[k];
    bench::report_latency(state, converting);
    state.counters["samples"] = static_cast<double>(converting.size());
    state.counters["p99_ratio"] = state.counters["p99_us"] / state.counters["idle_p99_us"];
}
BENCHMARK(BM_HeartbeatDuringConversion)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
