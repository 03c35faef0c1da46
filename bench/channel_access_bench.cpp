// The channel access test as posting and history reads ask it: READ_HISTORY in
// a private channel with two override rows, for a member, a non-member and an
// administrator. Every call reads the channel's flags, membership and (when it
// gets that far) the override rows through the statement cache of a real
// SQLite file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/started_server.h"
#include "server/auth/permissions.h"
#include "server/auth/role_manager.h"
#include "server/channels/channel_access.h"
#include "server/channels/channel_manager.h"
#include "server/db/database.h"
#include "server/core/orvane_server.h"
#include "tests/support/live_server.h"
#include "tests/support/temp_dir.h"

using namespace orvane::server;

namespace {

struct Fixture {
    orvane::test::TempDir dir;
    std::unique_ptr<OrvaneServer> server;
    uint32_t channel = 0;
    uint32_t admin = 0, member = 0, outsider = 0;

    Fixture() {
        server = orvane::bench::started_server(dir);
        Database& db = *server->db;
        if (!db.execute("INSERT INTO users (id, username, password_hash, created_at) VALUES "
                        "(101, 'admin', 'x', 0), (102, 'member', 'x', 0), (103, 'outsider', 'x', 0)"))
            std::abort();
        admin = 101;
        member = 102;
        outsider = 103;
        if (!server->roles->assign_role(admin, ADMIN_ROLE_ID, 0)) std::abort();
        ChannelManager::CreateResult r = server->channels->create_channel("private", ChannelType::Text, admin, false);
        if (!r.success || !server->channels->update_channel(r.channel.id, "", 1)) std::abort();
        channel = r.channel.id;
        if (!server->channels->add_channel_member(channel, member)) std::abort();
        const std::string id = std::to_string(channel);
        if (!db.execute(("INSERT INTO channel_permission_overrides (channel_id, role_id, allow, deny) VALUES (" + id +
                         ", 0, 0, " + std::to_string(MANAGE_CHANNELS) + "), (" + id + ", 1, " +
                         std::to_string(ADD_REACTIONS) + ", 0)")
                            .c_str()))
            std::abort();
        // The answers the figures stand for.
        if (!channels::user_has_channel_access(*server, member, channel, READ_HISTORY) ||
            channels::user_has_channel_access(*server, outsider, channel, READ_HISTORY) ||
            !channels::user_has_channel_access(*server, admin, channel, READ_HISTORY))
            std::abort();
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_ChannelAccess(benchmark::State& state, uint32_t Fixture::*who) {
    Fixture& f = fixture();
    const uint32_t user = f.*who;
    for (auto _ : state)
        benchmark::DoNotOptimize(channels::user_has_channel_access(*f.server, user, f.channel, READ_HISTORY));
}
BENCHMARK_CAPTURE(BM_ChannelAccess, member, &Fixture::member);
BENCHMARK_CAPTURE(BM_ChannelAccess, non_member, &Fixture::outsider);
BENCHMARK_CAPTURE(BM_ChannelAccess, administrator, &Fixture::admin);

}  // namespace
