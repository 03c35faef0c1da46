// One channel voice key rotation for 10 and 50 members on socket-pair
// sessions: per member the wrapping key derived from its voice token
// (HKDF), the key sealed (AES-256-GCM), the record written and framed and
// queued. Beside it the bare crypto of the same rotation (N derives and
// seals). The rotation also reports bare / rotation from the two timed in
// alternation (1.0 = the rotation costs nothing beyond its crypto).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/paired_sessions.h"
#include "bench/quiet_stdout.h"
#include "bench/started_server.h"
#include "common/crypto/aad.h"
#include "common/crypto/aes_gcm.h"
#include "common/crypto/kdf.h"
#include "common/crypto/random.h"
#include "server/net/connection_manager.h"
#include "server/core/orvane_server.h"
#include "server/voice/voice_keys.h"

using namespace orvane;
using namespace orvane::server;

namespace {

constexpr uint32_t kChannel = 2;

struct Fixture {
    test::TempDir dir;
    std::unique_ptr<OrvaneServer> server = bench::started_server(dir);
    bench::PairedSessions sessions;
    std::vector<SessionToken> tokens;

    explicit Fixture(int members) {
        for (int i = 1; i <= members; ++i) {
            ClientSession& s =
                sessions.add(*server->connections, static_cast<uint32_t>(i), "member" + std::to_string(i));
            s.voice_channel_id = kChannel;
            s.voice_token = crypto::generate_session_token();
            tokens.push_back(s.voice_token);
        }
    }
};

// What the rotation's crypto alone costs: derive and seal for every token.
void bare_crypto(const std::vector<SessionToken>& tokens, const server::voice::ChannelVoiceKey& key) {
    const std::string aad = crypto::voice_key_wrap_aad(kChannel, key.epoch);
    for (const SessionToken& t : tokens) {
        const std::vector<uint8_t> wrapping = crypto::derive_voice_key(t);
        std::vector<uint8_t> sealed = crypto::aes256gcm_encrypt(wrapping, key.key, aad);
        benchmark::DoNotOptimize(sealed.data());
    }
}

struct Interleaved {
    double rotation_us = 0;
    double bare_us = 0;
};

// Rotation and bare crypto timed in alternation, so that a loaded machine
// slows both alike; microseconds of one of each.
Interleaved interleaved(Fixture& f) {
    server::voice::ChannelVoiceKey key;
    key.epoch = 7;
    crypto::random_bytes(key.key.data(), key.key.size());
    using Clock = std::chrono::steady_clock;
    Clock::duration rotation{}, bare{};
    constexpr int kRounds = 400;
    for (int round = 0; round < kRounds; ++round) {
        auto t0 = Clock::now();
        server::voice::rotate_and_distribute_channel_voice_key(*f.server, kChannel);
        auto t1 = Clock::now();
        bare_crypto(f.tokens, key);
        auto t2 = Clock::now();
        rotation += t1 - t0;
        bare += t2 - t1;
        if (round % 64 == 63) f.sessions.drain(*f.server->connections);
    }
    f.sessions.drain(*f.server->connections);
    return {std::chrono::duration<double, std::micro>(rotation).count() / kRounds,
            std::chrono::duration<double, std::micro>(bare).count() / kRounds};
}

void BM_KeyRotation(benchmark::State& state) {
    bench::QuietStdout quiet;
    Fixture f(static_cast<int>(state.range(0)));
    int batch = 0;
    for (auto _ : state) {
        server::voice::rotate_and_distribute_channel_voice_key(*f.server, kChannel);
        if (++batch == 64) {  // keep the socket pairs from filling
            state.PauseTiming();
            f.sessions.drain(*f.server->connections);
            batch = 0;
            state.ResumeTiming();
        }
    }
    f.sessions.drain(*f.server->connections);
    state.counters["members"] = static_cast<double>(state.range(0));
    // The loop's own figure carries the pauses' cost; these do not.
    const Interleaved alt = interleaved(f);
    state.counters["rotation_us"] = alt.rotation_us;
    state.counters["bare_us"] = alt.bare_us;
    state.counters["bare_over_rotation"] = alt.bare_us / alt.rotation_us;
}
BENCHMARK(BM_KeyRotation)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);

void BM_BareCrypto(benchmark::State& state) {
    std::vector<SessionToken> tokens;
    for (int i = 0; i < state.range(0); ++i) tokens.push_back(crypto::generate_session_token());
    server::voice::ChannelVoiceKey key;
    key.epoch = 7;
    crypto::random_bytes(key.key.data(), key.key.size());
    for (auto _ : state) bare_crypto(tokens, key);
    state.counters["members"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_BareCrypto)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);

}  // namespace
