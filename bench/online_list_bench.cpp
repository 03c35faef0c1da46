// The online list sent to 500 logged-in sessions (socket pairs; nothing is
// written during the timing): one profile read for every listed session, the
// two forms framed once each, each queued on its receivers. Half the members
// may not view profiles, so both forms go out. Reports microseconds per list
// and the bytes one list queues in all.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/paired_sessions.h"
#include "bench/started_server.h"
#include "server/auth/permissions.h"
#include "server/auth/role_manager.h"
#include "server/net/connection_manager.h"
#include "server/db/database.h"
#include "server/social/online_list.h"

using namespace orvane;
using namespace orvane::server;

namespace {

constexpr int kSessions = 500;

struct Fixture {
    test::TempDir dir;
    std::unique_ptr<OrvaneServer> server = bench::started_server(dir);
    bench::PairedSessions sessions;

    Fixture() {
        Database& db = *server->db;
        if (!db.execute("BEGIN")) std::abort();
        for (int i = 1; i <= kSessions; ++i) {
            auto st = db.prepare(
                "INSERT INTO users (username, password_hash, created_at, bio, status_text, presence, avatar_data) "
                "VALUES (?, 'h', 1, ?, ?, ?, ?)");
            st.bind_text(1, "member" + std::to_string(i));
            st.bind_text(2, "A short bio of about forty bytes, no more.");
            st.bind_text(3, "working");
            st.bind_int64(4, i % 4);
            st.bind_text(5, i % 2 ? "avatar" : "");
            if (!st.execute()) std::abort();
        }
        if (!db.execute("COMMIT")) std::abort();
        // The even members may not view profiles; the odd ones hold a role that may.
        const uint64_t everyone = server->roles->get_user_permissions(2);
        if (!server->roles->update_role(EVERYONE_ROLE_ID, "@everyone", everyone & ~VIEW_PROFILES, "#FFFFFF"))
            std::abort();
        const uint32_t viewers = server->roles->create_role("viewers", VIEW_PROFILES, "#000000", 3);
        for (int i = 1; i <= kSessions; i += 2)
            if (!server->roles->assign_role(static_cast<uint32_t>(i), viewers, 0)) std::abort();

        for (int i = 1; i <= kSessions; ++i)
            sessions.add(*server->connections, static_cast<uint32_t>(i), "member" + std::to_string(i));
    }

    size_t queued() {
        size_t n = 0;
        for (ClientSession* s : server->connections->get_all_sessions()) n += s->connection->unsent_bytes();
        return n;
    }
};

void BM_OnlineListTo500(benchmark::State& state) {
    bench::QuietStdout quiet;
    Fixture f;
    size_t bytes = 0;
    for (auto _ : state) {
        social::send_online_list(*f.server);
        state.PauseTiming();
        bytes = f.queued();
        f.sessions.drain(*f.server->connections);
        state.ResumeTiming();
    }
    state.counters["sessions"] = kSessions;
    state.counters["bytes_queued"] = static_cast<double>(bytes);
}
BENCHMARK(BM_OnlineListTo500)->Unit(benchmark::kMicrosecond);

}  // namespace
