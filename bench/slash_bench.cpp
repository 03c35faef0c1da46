// One slash-command invocation with 1,000 invocations pending: the expiry walk
// over every pending entry, the cap, the insertion and the event to the bot
// (a socket pair), beside the same with none pending. Goal: under 20 µs. The rate limit is lifted so every timed
// invocation does its work.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "bench/paired_sessions.h"
#include "bench/started_server.h"
#include "common/clock.h"
#include "common/protocol/webhook_records.h"
#include "server/channels/channel_manager.h"
#include "server/core/rate_limiter.h"
#include "server/db/database.h"
#include "server/net/connection_manager.h"
#include "tests/support/wire_bytes.h"

using namespace orvane;
using namespace orvane::server;

namespace {

void BM_SlashInvokeWithPending(benchmark::State& state) {
    bench::QuietStdout quiet;
    orvane::test::TempDir dir;
    auto server = bench::started_server(dir);
    if (!server->db->execute("INSERT INTO users (username, password_hash, created_at) VALUES "
                             "('member', 'h', 1), ('bot', 'h', 1)"))
        std::abort();
    server->rate_limiter->set_config(Rate::Slash, {1e9, 1e9});
    const uint32_t channel = GENERAL_CHANNEL_ID;
    bench::PairedSessions sessions;
    ClientSession& member = sessions.add(*server->connections, 1, "member");
    ClientSession& bot = sessions.add(*server->connections, 2, "bot");
    server->slash.replace_commands(bot.id, 2, "bot", {SlashCommandDef{"roll", "", "", 0, ""}});
    const int64_t now = now_ms();
    const auto pending = static_cast<uint64_t>(state.range(0));
    for (uint64_t i = 1; i <= pending; ++i) server->slash.open_invocation(member.id, bot.id, channel, now);

    const BinaryWriter request = orvane::test::encode(SlashCommandInvoke{channel, "roll", "2d6"});
    for (auto _ : state) {
        BinaryReader r(request.data());
        server->handle_slash_invoke(member, r);
        state.PauseTiming();
        sessions.drain(*server->connections);
        state.ResumeTiming();
    }
    if (server->slash.pending().size() <= pending) state.SkipWithError("the invocation was not delivered");
}
// 0 pending against the goal's 1,000: the difference is the walk's share.
BENCHMARK(BM_SlashInvokeWithPending)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
