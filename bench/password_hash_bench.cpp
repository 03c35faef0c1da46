// Cost of one password hash and one verification at the configured cost
// (PASSWORD_HASH_ITERATIONS rounds of PBKDF2-HMAC-SHA256): the work a login,
// registration or password change puts on a work-pool thread.
#include <benchmark/benchmark.h>

#include <string>

#include "common/crypto/password_hash.h"

using namespace orvane::crypto;

namespace {
// Shaped like a login credential: 64 lower-case hex digits.
const std::string CREDENTIAL(64, 'a');

void BM_HashPassword(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(hash_password(CREDENTIAL));
}
BENCHMARK(BM_HashPassword)->Unit(benchmark::kMillisecond);

void BM_VerifyPassword(benchmark::State& state) {
    const std::string stored = hash_password(CREDENTIAL);
    for (auto _ : state) benchmark::DoNotOptimize(verify_password(CREDENTIAL, stored));
}
BENCHMARK(BM_VerifyPassword)->Unit(benchmark::kMillisecond);

// The older salted SHA-256 form, for comparison.
void BM_VerifyLegacyPassword(benchmark::State& state) {
    const std::string stored = "salt:0000000000000000000000000000000000000000000000000000000000000000";
    for (auto _ : state) benchmark::DoNotOptimize(verify_password(CREDENTIAL, stored));
}
BENCHMARK(BM_VerifyLegacyPassword)->Unit(benchmark::kMicrosecond);
}  // namespace
