// Link previews on the main thread and in the head reader.
// - CacheHitRequest: the main thread's cost of one request answered from the
//   cache (handler, lookup, submit, then the drain and the framed answer),
//   in µs; the worker's turn between them is not counted.
// - HeadSteps: the HTML steps of a fetch (five meta keys and the title, then
//   the caps) on a 1 MiB head held in memory with its tags near the end,
//   timed against one find_ci pass over the same bytes; `ratio` is the
//   first over the second (goal: at most 8).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/latency_counters.h"
#include "bench/quiet_stdout.h"
#include "common/protocol/soundboard_records.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
#include "server/db/database.h"
#include "server/media/page_metadata.h"
#include "server/media/url_screen.h"
#include "server/net/connection_manager.h"
#include "server/net/tcp_connection.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_config.h"
#include "tests/support/wire_bytes.h"

using namespace orvane;
using namespace orvane::server;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* CACHED_URL = "https://example.com/cached";

double us_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::micro>(b - a).count();
}

void CacheHitRequest(benchmark::State& state) {
    orvane::test::TempDir dir;
    std::unique_ptr<OrvaneServer> server;
    int fds[2];
    {
        bench::QuietStdout quiet;
        server = std::make_unique<OrvaneServer>(orvane::test::server_test_config(dir));
        if (!server->init() || socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) {
            state.SkipWithError("start failed");
            return;
        }
    }
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ClientSession& member = server->connections->adopt_connection(std::make_unique<TcpConnection>(fds[0]), from);
    member.user_id = 1;
    member.username = "member";
    member.authenticated = true;
    member.version_checked = true;
    server->rate_limiter->set_config(Rate::LinkPreview, {1e9, 1e9});
    // No image URL, so the worker fetches nothing.
    (void)server->db->execute(
        "INSERT INTO link_previews (url, title, description, image_url, site_name, fetched_at) VALUES "
        "('https://example.com/cached', 'A cached title', 'A description of the page', '', 'example.com', 1)");
    const BinaryWriter payload = orvane::test::encode(LinkPreviewRequest{1, 2, CACHED_URL});

    std::vector<double> us;
    char buf[65536];
    for (auto _ : state) {
        const auto t0 = Clock::now();
        BinaryReader reader(payload.data());
        server->handle_link_preview_request(member, reader);
        double spent = us_between(t0, Clock::now());
        while (true) {
            const auto t1 = Clock::now();
            server->drain_link_previews();
            server->connections->flush_all();
            const ssize_t n = read(fds[1], buf, sizeof buf);
            if (n > 0) {
                spent += us_between(t1, Clock::now());
                break;
            }
        }
        us.push_back(spent);
        state.SetIterationTime(spent / 1e6);
    }
    bench::report_latency(state, us);
    server.reset();
    close(fds[1]);
}
BENCHMARK(CacheHitRequest)->UseManualTime()->Iterations(5000);

// 1 MiB of ordinary head markup, then the tags a preview reads.
std::string one_mib_head() {
    std::string head = "<html><head><meta charset=\"utf-8\">";
    const std::string filler =
        "<link rel=\"stylesheet\" href=\"/assets/site.css\"><script>var a = 1; /* tracking */</script>\n"
        "<meta name=\"viewport\" content=\"width=device-width\">\n";
    while (head.size() < (1 << 20) - 512) head += filler;
    head += "<title>\n  The page title  \n</title>"
            "<meta name=\"description\" content=\"What the page is about\">"
            "<meta property=\"og:image\" content=\"https://example.com/i.png\">"
            "<meta property=\"og:site_name\" content=\"Example\"></head>";
    return head;
}

void HeadSteps(benchmark::State& state) {
    const std::string head = one_mib_head();
    double steps_s = 0;
    double scan_s = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        link_preview::FetchResult r = link_preview::read_head(head, "https://example.com/page");
        const auto t1 = Clock::now();
        size_t at = link_preview::find_ci(head, "<nothing-like-this");
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(at);
        if (!r.ok) state.SkipWithError("no title read");
        steps_s += std::chrono::duration<double>(t1 - t0).count();
        scan_s += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["steps_ms"] = steps_s * 1e3 / static_cast<double>(state.iterations());
    state.counters["find_ci_ms"] = scan_s * 1e3 / static_cast<double>(state.iterations());
    state.counters["ratio"] = scan_s > 0 ? steps_s / scan_s : 0;
}
BENCHMARK(HeadSteps)->Unit(benchmark::kMillisecond);

}  // namespace
