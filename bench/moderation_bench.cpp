// Moderation on the main thread:
// - one administrators' member-list request over 100,000 accounts (an empty
//   filter, which matches everyone, and a selective one), handler and reply,
//   against the bare query stepping the same rows in the same program; the
//   ratio bare / request is the share of the request the query itself takes;
// - one role change announced to 1,000 logged-in sessions (socket pairs): the
//   role list framed once for all, then each session's own permissions.
// Rate limits are lifted so every timed request does its work.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/paired_sessions.h"
#include "bench/started_server.h"
#include "common/protocol/member_admin_records.h"
#include "common/protocol/moderation_records.h"
#include "server/admin/member_list_store.h"
#include "server/auth/permissions.h"
#include "server/auth/role_manager.h"
#include "server/core/rate_limiter.h"
#include "server/db/database.h"
#include "server/net/connection_manager.h"
#include "tests/support/wire_bytes.h"

using namespace orvane;
using namespace orvane::server;

namespace {

constexpr int kAccounts = 100000;
constexpr int kSessions = 1000;

// Accounts member000001 to member100000; every 50th banned, every 7th pending.
std::unique_ptr<OrvaneServer> filled_server(const test::TempDir& dir) {
    auto server = bench::started_server(dir);
    Database& db = *server->db;
    const std::string fill =
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " + std::to_string(kAccounts) +
        ") INSERT INTO users (username, password_hash, created_at, last_seen_at, pending_approval) "
        "SELECT printf('member%06d', x), 'h', x, 1700000000 + x, x % 7 = 0 FROM n";
    if (!db.execute(fill.c_str())) std::abort();
    if (!db.execute("INSERT INTO user_bans (user_id, banned_by, reason, banned_at, expires_at) "
                    "SELECT id, 1, 'spam', 1, 0 FROM users WHERE id % 50 = 0"))
        std::abort();
    for (Rate r : {Rate::MemberList, Rate::Moderation}) server->rate_limiter->set_config(r, {1e9, 1e9});
    return server;
}

struct MemberListFixture {
    test::TempDir dir;
    std::unique_ptr<OrvaneServer> server = filled_server(dir);
    bench::PairedSessions sessions;
    ClientSession& admin = sessions.add(*server->connections, 1, "member000001");
};

// The filter of each case: "" matches every account, "member0999" ten.
const char* filter_of(const benchmark::State& state) { return state.range(0) == 0 ? "" : "member0999"; }

void BM_MemberListRequest(benchmark::State& state) {
    bench::QuietStdout quiet;
    MemberListFixture f;
    const BinaryWriter request = test::encode(AdminMemberListRequest{filter_of(state), 0, 0, 100});
    for (auto _ : state) {
        BinaryReader r(request.data());
        f.server->handle_admin_member_list(f.admin, r);
        state.PauseTiming();
        f.sessions.drain(*f.server->connections);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MemberListRequest)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_BareMemberQuery(benchmark::State& state) {
    bench::QuietStdout quiet;
    MemberListFixture f;
    const std::string pattern = admin::member_name_pattern(filter_of(state));
    int64_t rows = 0;
    for (auto _ : state) {
        auto stmt = f.server->db->prepare(
            "SELECT u.id, COALESCE(u.disabled, 0), COALESCE(u.pending_approval, 0), COALESCE(u.presence, 0), "
            "b.user_id IS NOT NULL AND (b.expires_at = 0 OR b.expires_at > ?), u.username, u.created_at, "
            "COALESCE(u.last_seen_at, 0), COALESCE(b.expires_at, 0), COALESCE(b.reason, '') "
            "FROM users u LEFT JOIN user_bans b ON b.user_id = u.id "
            "WHERE u.username LIKE ? ESCAPE '\\' ORDER BY u.username COLLATE NOCASE");
        stmt.bind_int64(1, 1);
        stmt.bind_text(2, pattern);
        rows = 0;
        while (stmt.step()) ++rows;
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_BareMemberQuery)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

struct RoleFixture {
    test::TempDir dir;
    std::unique_ptr<OrvaneServer> server = bench::started_server(dir);
    bench::PairedSessions sessions;
    ClientSession* owner = nullptr;
    uint32_t role = 0;

    RoleFixture() {
        Database& db = *server->db;
        const std::string fill = "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
                                 std::to_string(kSessions) +
                                 ") INSERT INTO users (username, password_hash, created_at) "
                                 "SELECT printf('member%04d', x), 'h', x FROM n";
        if (!db.execute(fill.c_str())) std::abort();
        server->rate_limiter->set_config(Rate::Moderation, {1e9, 1e9});
        if (!server->roles->assign_role(1, ADMIN_ROLE_ID, 0)) std::abort();
        role = server->roles->create_role("helpers", KICK_USERS, "#123456", 3);
        for (int i = 1; i <= kSessions; ++i) {
            ClientSession& s = sessions.add(*server->connections, static_cast<uint32_t>(i), "member");
            if (i == 1) owner = &s;
            if (i % 3 == 0 && !server->roles->assign_role(static_cast<uint32_t>(i), role, 0)) std::abort();
        }
    }
};

void BM_RoleChangeTo1000(benchmark::State& state) {
    bench::QuietStdout quiet;
    RoleFixture f;
    uint64_t n = 0;
    for (auto _ : state) {
        // A new colour each time, so every update really changes the row.
        std::string color = "#";
        color.append(std::to_string(100000 + n++ % 800000));
        const BinaryWriter request = test::encode(RoleUpdateRequest{f.role, "helpers", KICK_USERS, color});
        BinaryReader r(request.data());
        f.server->handle_role_update(*f.owner, r);
        state.PauseTiming();
        f.sessions.drain(*f.server->connections);
        state.ResumeTiming();
    }
    state.counters["sessions"] = kSessions;
}
BENCHMARK(BM_RoleChangeTo1000)->Unit(benchmark::kMicrosecond);

}  // namespace
