// One channel voice key rotation for 10 and 50 members on socket-pair
// sessions: per member the wrapping key derived from its voice token
// (HKDF), the key sealed (AES-256-GCM), the record written and framed and
// queued. Beside it the bare crypto of the same rotation (N derives and
// seals). The rotation reports its own bare-crypto time and the ratio
// bare / rotation (1.0 = the rotation costs nothing beyond its crypto).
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
void bare_crypto(const std::vector<SessionToken>& tokens, const OrvaneServer::ChannelVoiceKey& key) {
    const std::string aad = crypto::voice_key_wrap_aad(kChannel, key.epoch);
    for (const SessionToken& t : tokens) {
        const std::vector<uint8_t> wrapping = crypto::derive_voice_key(t);
        std::vector<uint8_t> sealed = crypto::aes256gcm_encrypt(wrapping, key.key, aad);
        benchmark::DoNotOptimize(sealed.data());
    }
}

double bare_us(const std::vector<SessionToken>& tokens) {
    OrvaneServer::ChannelVoiceKey key;
    key.epoch = 7;
    crypto::random_bytes(key.key.data(), key.key.size());
    constexpr int kRounds = 200;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) bare_crypto(tokens, key);
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / kRounds;
}

void BM_KeyRotation(benchmark::State& state) {
    bench::QuietStdout quiet;
    Fixture f(static_cast<int>(state.range(0)));
    int batch = 0;
    for (auto _ : state) {
        f.server->rotate_and_distribute_channel_voice_key(kChannel);
        if (++batch == 64) {  // keep the socket pairs from filling
            state.PauseTiming();
            f.sessions.drain(*f.server->connections);
            batch = 0;
            state.ResumeTiming();
        }
    }
    f.sessions.drain(*f.server->connections);
    state.counters["members"] = static_cast<double>(state.range(0));
    state.counters["bare_crypto_us"] = bare_us(f.tokens);
}
BENCHMARK(BM_KeyRotation)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);

void BM_BareCrypto(benchmark::State& state) {
    std::vector<SessionToken> tokens;
    for (int i = 0; i < state.range(0); ++i) tokens.push_back(crypto::generate_session_token());
    OrvaneServer::ChannelVoiceKey key;
    key.epoch = 7;
    crypto::random_bytes(key.key.data(), key.key.size());
    for (auto _ : state) bare_crypto(tokens, key);
    state.counters["members"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_BareCrypto)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);

}  // namespace
