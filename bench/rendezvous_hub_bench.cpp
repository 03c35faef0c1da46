// One rendezvous post to 10 and 100 subscribers through Hub::message (parse,
// bucket, mailbox lookup, one Deliver frame per subscriber), timed in
// alternation with a bare loop that builds the same Deliver frames for the
// same receivers. Counters: hub_us and bare_us per post, and bare_over_hub
// (1.0 = the hub costs nothing beyond the frames it must build).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "common/rendezvous.h"
#include "common/rendezvous_hub.h"

using namespace orvane::rendezvous;

namespace {

constexpr size_t kPayload = 256;

// The bucket never empties: the benchmark measures the copying, not the limit.
Limits unlimited() {
    Limits l;
    l.posts_per_second = 1e12;
    l.post_burst = 1e12;
    return l;
}

std::vector<Hub::Out> bare(const std::vector<uint64_t>& receivers, const MailboxId& box,
                           const std::vector<uint8_t>& payload) {
    std::vector<Hub::Out> out;
    out.reserve(receivers.size());
    const std::vector<uint8_t> deliver = deliver_frame(box, payload);
    for (uint64_t r : receivers) out.push_back({r, deliver});
    return out;
}

void BM_PostToSubscribers(benchmark::State& state) {
    const auto n = static_cast<uint64_t>(state.range(0));
    Hub hub(unlimited());
    MailboxId box{};
    box[0] = 7;
    std::vector<uint64_t> receivers;
    hub.open(0);
    for (uint64_t c = 1; c <= n; ++c) {
        hub.open(c);
        const std::vector<uint8_t> sub = sub_frame({box}, false);
        hub.message(c, sub.data(), sub.size(), 1);
        receivers.push_back(c);
    }
    const std::vector<uint8_t> payload(kPayload, 0x5A);
    const std::vector<uint8_t> post = post_frame(box, payload);

    using Clock = std::chrono::steady_clock;
    Clock::duration hub_time{}, bare_time{};
    int64_t now = 1000;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        Hub::Result r = hub.message(0, post.data(), post.size(), ++now);
        benchmark::DoNotOptimize(r.out.data());
        const auto t1 = Clock::now();
        std::vector<Hub::Out> b = bare(receivers, box, payload);
        benchmark::DoNotOptimize(b.data());
        const auto t2 = Clock::now();
        hub_time += t1 - t0;
        bare_time += t2 - t1;
        if (r.out.size() != n) state.SkipWithError("a subscriber was not reached");
    }
    const double iterations = static_cast<double>(state.iterations());
    const double hub_us = std::chrono::duration<double, std::micro>(hub_time).count() / iterations;
    const double bare_us = std::chrono::duration<double, std::micro>(bare_time).count() / iterations;
    state.counters["hub_us"] = hub_us;
    state.counters["bare_us"] = bare_us;
    state.counters["bare_over_hub"] = bare_us / hub_us;
}
BENCHMARK(BM_PostToSubscribers)->Arg(10)->Arg(100);

}  // namespace
