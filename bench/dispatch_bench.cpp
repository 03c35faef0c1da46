// Dispatch plus channel broadcast: one routed request through dispatch, then
// one TextMessageBroadcast framed once and queued on each of 1,000 joined,
// logged-in sessions (socket pairs; nothing is written during the timing).
// And one whole post through the posting handler (checks, store, marker,
// broadcast) to 100 and to 1,000 joined sessions, committed per post.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "common/protocol/channel_records.h"
#include "common/protocol/shared_records.h"
#include "bench/paired_sessions.h"
#include "bench/quiet_stdout.h"
#include "server/net/connection_manager.h"
#include "server/db/database.h"
#include "server/core/orvane_server.h"
#include "server/net/tcp_connection.h"
#include "tests/support/live_server.h"
#include "tests/support/temp_dir.h"

using namespace orvane;
using namespace orvane::server;

namespace {

constexpr int kSessions = 1000;
constexpr uint32_t kChannel = 1;

struct Fixture {
    ::orvane::test::TempDir dir;
    std::unique_ptr<OrvaneServer> server;
    bench::PairedSessions members;  // the far ends are drained between timed batches
    ClientSession* sender = nullptr;

    explicit Fixture(int sessions = kSessions) {
        ServerConfig config = ::orvane::test::server_test_config(dir);
        config.rl_message = {1e9, 1e9};  // the handler's own cost, not the member's pace
        server = std::make_unique<OrvaneServer>(config);
        if (!server->init()) std::abort();
        // The sender is a real account: its posts are stored under it.
        if (!server->db->execute("INSERT INTO users (username, password_hash, created_at) VALUES ('poster', 'h', 1)"))
            std::abort();
        for (int i = 0; i < sessions; ++i) {
            ClientSession& s = members.add(*server->connections, static_cast<uint32_t>(i + 1), "");
            server->channels->session_join(s, kChannel);
            if (!sender) sender = &s;
        }
    }

    void drain() { members.drain(*server->connections); }
};

void BM_DispatchAndBroadcastTo1000(benchmark::State& state) {
    std::fflush(stdout);
    const int saved = dup(1);
    const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(devnull, 1);
    close(devnull);
    {
        Fixture f;
        BinaryWriter typing;
        serialize(typing, TypingIndicator{kChannel, 0});
        TextMessageBroadcast msg;
        msg.message_id = 1;
        msg.channel_id = kChannel;
        msg.sender_id = 1;
        msg.sender_name = "sender";
        msg.content = "A message of a typical length for a chat channel, about eighty bytes long.";
        int64_t n = 0;
        for (auto _ : state) {
            std::vector<uint8_t> payload = typing.data();
            f.server->dispatch_message(*f.sender, MessageType::TypingIndicator, std::move(payload));
            BinaryWriter w;
            serialize(w, msg);
            f.server->broadcast_to_channel(kChannel, MessageType::TextMessageBroadcast, w);
            if (++n % 256 == 0) {
                state.PauseTiming();
                f.drain();
                state.ResumeTiming();
            }
        }
        state.counters["sessions"] = kSessions;
        state.counters["deliveries/s"] =
            benchmark::Counter(static_cast<double>(state.iterations()) * kSessions, benchmark::Counter::kIsRate);
    }
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
}
BENCHMARK(BM_DispatchAndBroadcastTo1000)->Unit(benchmark::kMicrosecond);

// One 100-byte post through the handler, stored and committed alone (no main
// loop batches it here), then framed once for every joined session.
void BM_PostToChannel(benchmark::State& state) {
    const int sessions = static_cast<int>(state.range(0));
    orvane::bench::QuietStdout quiet;
    Fixture f(sessions);
    f.sender->username = "poster";
    TextMessageSend post;
    post.channel_id = kChannel;
    post.content = std::string(100, 'p');
    BinaryWriter w;
    serialize(w, post);
    int64_t n = 0;
    for (auto _ : state) {
        BinaryReader r(w.data());
        f.server->handle_text_message(*f.sender, r);
        if (++n % 64 == 0) {
            state.PauseTiming();
            f.drain();
            state.ResumeTiming();
        }
    }
    state.counters["sessions"] = sessions;
    state.counters["deliveries/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * sessions, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PostToChannel)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
