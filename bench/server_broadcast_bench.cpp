// Fan-outs to 1,000 logged-in sessions (socket pairs) on the main thread:
// - an administrator's broadcast request (checks, one notice framed once for
//   all, the audit row);
// - a mute and its lift (the stored row, the announcement to all, the
//   target's permissions, the audit row);
// against the bare to_sessions of the same notice in the same program; the
// ratio bare / request is the share of the request the fan-out itself takes.
// Rate limits are lifted so every timed request does its work. Each request
// runs inside a transaction committed untimed, as the loop commits a whole
// pass at once: the timed part is the request's own work.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "bench/paired_sessions.h"
#include "bench/quiet_stdout.h"
#include "bench/started_server.h"
#include "common/protocol/moderation_records.h"
#include "server/auth/permissions.h"
#include "server/auth/role_manager.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"
#include "server/db/database.h"
#include "server/net/connection_manager.h"
#include "tests/support/wire_bytes.h"

using namespace orvane;
using namespace orvane::server;

namespace {

constexpr int kSessions = 1000;
const std::string kText(200, 'b');

struct FanOutFixture {
    test::TempDir dir;
    std::unique_ptr<OrvaneServer> server = bench::started_server(dir);
    bench::PairedSessions sessions;
    ClientSession* admin = nullptr;

    FanOutFixture() {
        const std::string fill = "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
                                 std::to_string(kSessions) +
                                 ") INSERT INTO users (username, password_hash, created_at) "
                                 "SELECT printf('member%04d', x), 'h', x FROM n";
        if (!server->db->execute(fill.c_str())) std::abort();
        server->rate_limiter->set_config(Rate::Moderation, {1e9, 1e9});
        if (!server->roles->assign_role(1, ADMIN_ROLE_ID, 0)) std::abort();
        for (int i = 1; i <= kSessions; ++i) {
            ClientSession& s = sessions.add(*server->connections, static_cast<uint32_t>(i), "member");
            if (i == 1) admin = &s;
        }
    }
    void drain() { sessions.drain(*server->connections); }

    std::optional<Transaction> pass;
    void open_pass() { pass.emplace(*server->db); }
    void close_pass() {
        if (!pass->commit()) std::abort();
        pass.reset();
        drain();
    }
};

void BM_ServerBroadcastTo1000(benchmark::State& state) {
    bench::QuietStdout quiet;
    FanOutFixture f;
    const BinaryWriter request = test::encode(ServerBroadcastRequest{kText, 0});
    for (auto _ : state) {
        state.PauseTiming();
        f.open_pass();
        BinaryReader r(request.data());
        state.ResumeTiming();
        f.server->handle_server_broadcast(*f.admin, r);
        state.PauseTiming();
        f.close_pass();
        state.ResumeTiming();
    }
    state.counters["sessions"] = kSessions;
}
BENCHMARK(BM_ServerBroadcastTo1000)->Unit(benchmark::kMicrosecond);

void BM_MuteTo1000(benchmark::State& state) {
    bench::QuietStdout quiet;
    FanOutFixture f;
    bool muted = false;
    for (auto _ : state) {
        // Mute and lift in turn, so every request changes the row.
        muted = !muted;
        const BinaryWriter request = test::encode(UserMuteRequest{500, 2, muted, 600, "calm down"});
        state.PauseTiming();
        f.open_pass();
        BinaryReader r(request.data());
        state.ResumeTiming();
        f.server->handle_user_mute(*f.admin, r);
        state.PauseTiming();
        f.close_pass();
        state.ResumeTiming();
    }
    state.counters["sessions"] = kSessions;
}
BENCHMARK(BM_MuteTo1000)->Unit(benchmark::kMicrosecond);

void BM_BareNoticeTo1000(benchmark::State& state) {
    bench::QuietStdout quiet;
    FanOutFixture f;
    for (auto _ : state) {
        to_sessions(*f.server, MessageType::ServerNotice, ServerNotice{"[Broadcast] " + kText});
        state.PauseTiming();
        f.drain();
        state.ResumeTiming();
    }
    state.counters["sessions"] = kSessions;
}
BENCHMARK(BM_BareNoticeTo1000)->Unit(benchmark::kMicrosecond);

}  // namespace
