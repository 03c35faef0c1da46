// The gate every post passes: check_posting and slow_mode_sec_for together, for
// a plain member (rules accepted, account old enough) and for an exempt one,
// on a server in lockdown with rules, beside one RoleManager::has_permission
// lookup. The path reads memory only: the settings, two session fields, the
// permission caches and the channel's slow mode.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <utility>

#include "bench/started_server.h"
#include "server/admin/member_gate.h"
#include "server/auth/permissions.h"
#include "server/auth/role_manager.h"
#include "server/channels/channel_manager.h"
#include "server/core/orvane_server.h"
#include "server/db/database.h"
#include "server/net/client_session.h"
#include "tests/support/temp_dir.h"

using namespace orvane::server;

namespace {

struct Fixture {
    orvane::test::TempDir dir;
    std::unique_ptr<OrvaneServer> server;
    uint32_t channel = 0;
    ClientSession plain, exempt;

    Fixture() {
        server = orvane::bench::started_server(dir);
        if (!server->db->execute("INSERT INTO users (id, username, password_hash, created_at) VALUES "
                                 "(101, 'plain', 'x', 1000), (102, 'mod', 'x', 1000)"))
            std::abort();
        server->roles->assign_default_roles(101);
        server->roles->assign_default_roles(102);
        const uint32_t mods = server->roles->create_role("mods", KICK_USERS, "#000000", 5);
        if (mods == 0 || !server->roles->assign_role(102, mods, 0)) std::abort();
        const ChannelManager::CreateResult made = server->channels->create_channel("slow", ChannelType::Text, 0, false);
        if (!made.success || !server->channels->set_slow_mode_sec(made.channel.id, 10)) std::abort();
        channel = made.channel.id;

        server->config.lockdown = true;
        server->server_rules.load("Be kind.", 3);
        for (auto [s, id] : {std::pair{&plain, 101u}, std::pair{&exempt, 102u}}) {
            s->user_id = id;
            s->authenticated = true;
            s->created_at = 1000;  // long past any hold
            s->rules_accepted_version = 3;
        }
        // The answers the figures stand for: both may post; the lockdown floor
        // holds the plain member, the channel's own slow mode the exempt one.
        if (!admin::check_posting(*server, plain) || !admin::check_posting(*server, exempt) ||
            admin::slow_mode_sec_for(*server, 101, channel) != 30 ||
            admin::slow_mode_sec_for(*server, 102, channel) != 10)
            std::abort();
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_PostingGate(benchmark::State& state, ClientSession Fixture::*who) {
    Fixture& f = fixture();
    ClientSession& session = f.*who;
    for (auto _ : state) {
        benchmark::DoNotOptimize(admin::check_posting(*f.server, session));
        benchmark::DoNotOptimize(admin::slow_mode_sec_for(*f.server, session.user_id, f.channel));
    }
}
BENCHMARK_CAPTURE(BM_PostingGate, plain, &Fixture::plain);
BENCHMARK_CAPTURE(BM_PostingGate, exempt, &Fixture::exempt);

void BM_OnePermissionLookup(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.server->roles->has_permission(101, MODERATE_MESSAGES));
}
BENCHMARK(BM_OnePermissionLookup);

}  // namespace
