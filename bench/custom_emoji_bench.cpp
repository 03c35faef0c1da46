// The custom emoji set re-sent after a change to 200 logged-in sessions
// (socket pairs): `per_session` reads and frames the set for every session,
// as the login sender does for its one session; `once` reads it once and
// frames one list shared by all (the change path). The set is 100 emoji of
// 8 KiB. Reports microseconds per change and the heap the queued lists hold.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/paired_sessions.h"
#include "bench/started_server.h"
#include "server/db/database.h"
#include "server/media/custom_emoji.h"
#include "server/net/connection_manager.h"
#include "server/net/tcp_connection.h"

using namespace orvane;
using namespace orvane::server;

namespace {

constexpr int kSessions = 200;
constexpr int kEmoji = 100;
constexpr int kImageBytes = 8192;

size_t heap_in_use() {
    const struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

struct Fixture {
    test::TempDir dir;
    std::unique_ptr<OrvaneServer> server = bench::started_server(dir);
    bench::PairedSessions sessions;

    Fixture() {
        Database& db = *server->db;
        if (!db.execute("INSERT INTO users (username, password_hash, created_at) VALUES ('keeper', 'h', 1)"))
            std::abort();
        for (int i = 0; i < kEmoji; ++i) {
            auto st = db.prepare(
                "INSERT INTO custom_emojis (name, image_data, uploader_id, created_at) VALUES (?, zeroblob(?), 1, 0)");
            st.bind_text(1, "emoji_" + std::to_string(i));
            st.bind_int64(2, kImageBytes);
            if (!st.execute()) std::abort();
        }
        // Members, not visitors: the member bounds on unsent output.
        for (int i = 1; i <= kSessions; ++i)
            sessions.add(*server->connections, 1, "keeper")
                .connection->set_limits(TcpConnection::MAX_PAYLOAD, TcpConnection::MAX_UNSENT);
    }
};

void BM_EmojiSetTo200Sessions(benchmark::State& state) {
    const bool once = state.range(0) == 1;
    bench::QuietStdout quiet;
    Fixture f;
    double held = 0;
    for (auto _ : state) {
        state.PauseTiming();
        malloc_trim(0);
        const size_t before = heap_in_use();
        state.ResumeTiming();
        if (once) {
            media::broadcast_custom_emoji_list(*f.server);
        } else {
            for (ClientSession* s : f.server->connections->get_all_sessions()) f.server->send_custom_emoji_list(*s);
        }
        state.PauseTiming();
        held = static_cast<double>(heap_in_use() - before) / (1024.0 * 1024.0);
        f.sessions.drain(*f.server->connections);
        state.ResumeTiming();
    }
    state.counters["held_MiB"] = held;
}
BENCHMARK(BM_EmojiSetTo200Sessions)->ArgName("once")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
