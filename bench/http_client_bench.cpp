// The link-preview GET against a bare libcurl GET of the same 1 MiB page
// (no "</head>", so the head-stop scans every piece) from the loopback test
// server: MB/s of each and, in HttpGetRatio, ours over bare from alternating
// runs (goal: at least 0.8). Also the public-address rule in ns per address.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "server/media/http_client.h"
#include "server/media/url_screen.h"
#include "tests/support/http_test_server.h"

namespace {

using namespace orvane::server::link_preview;
using orvane::test::HttpTestServer;

// Both getters must return exactly this many bytes; a shorter body makes the benchmark skip with
// "short page".
constexpr size_t PAGE_BYTES = 1 << 20;

// Built once through the function-local static in local_page, so curl's global set-up, the two
// loopback admits and the test server's /page reply all exist before the first timed request.
struct LocalPage {
    LocalPage() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        set_screen_admits_loopback_for_tests(true);
        set_connect_admits_loopback_for_tests(true);
        HttpTestServer::Reply reply;
        reply.body.assign(PAGE_BYTES, 'x');
        server.reply("/page", reply);
        url = server.url("/page");
    }
    HttpTestServer server;
    std::string url;
};

LocalPage& local_page() {
    static LocalPage page;
    return page;
}

// libcurl write callback: returning size * count tells curl every byte was taken; any other value
// would make curl abort the transfer.
size_t append(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// libcurl's defaults, straight into a string: the floor to compare with.
size_t bare_get(const std::string& url) {
    std::string body;
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals, which matters when requests run outside the main thread.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &append);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    // The result code is ignored; a failed transfer shows up as a short body, which the benchmark
    // checks.
    curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    return body.size();
}

size_t our_get(const std::string& url) {
    // A stop flag that is never set, so http_get always reads the page to its end.
    static const std::atomic<bool> never{false};
    return http_get(url, "text/html", PAGE_CAP_BYTES, true, never).body.size();
}

void HttpGetOurs(benchmark::State& state) {
    const std::string& url = local_page().url;
    for (auto _ : state) {
        if (our_get(url) != PAGE_BYTES) state.SkipWithError("short page");
    }
    // Gives the byte rate in the report, for example 5 iterations × 1,048,576 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * PAGE_BYTES));
}
BENCHMARK(HttpGetOurs)->Unit(benchmark::kMillisecond)->UseRealTime();

void HttpGetBareCurl(benchmark::State& state) {
    const std::string& url = local_page().url;
    for (auto _ : state) {
        if (bare_get(url) != PAGE_BYTES) state.SkipWithError("short page");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * PAGE_BYTES));
}
BENCHMARK(HttpGetBareCurl)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both in turn within one run, so load on the machine hits both alike.
void HttpGetRatio(benchmark::State& state) {
    const std::string& url = local_page().url;
    using Clock = std::chrono::steady_clock;
    // Accumulated separately: ours from t0 to t1, bare from t1 to the end of the iteration.
    Clock::duration ours{}, bare{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        our_get(url);
        const auto t1 = Clock::now();
        bare_get(url);
        ours += t1 - t0;
        bare += Clock::now() - t1;
    }
    const double n = static_cast<double>(state.iterations());
    const double mb = static_cast<double>(PAGE_BYTES) / 1e6;
    state.counters["ours_MBps"] = mb * n / std::chrono::duration<double>(ours).count();
    state.counters["bare_MBps"] = mb * n / std::chrono::duration<double>(bare).count();
    // Bare time over our time equals our MB/s over bare MB/s. For example, ours 10 ms and bare 8
    // ms per page gives 0.8.
    state.counters["ratio"] = std::chrono::duration<double>(bare).count() / std::chrono::duration<double>(ours).count();
}
BENCHMARK(HttpGetRatio)->Unit(benchmark::kMillisecond)->UseRealTime();

void IsPublicAddress(benchmark::State& state) {
    std::vector<sockaddr_storage> addresses;
    for (const char* text : {"8.8.8.8", "10.1.2.3", "203.0.113.9", "2400:1::1", "fe80::1", "::ffff:192.168.1.1",
                             "2002:b16:212c::1", "2001:db8::1"}) {
        sockaddr_storage s{};
        if (std::string(text).find(':') != std::string::npos) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&s);
            in6->sin6_family = AF_INET6;
            inet_pton(AF_INET6, text, &in6->sin6_addr);
        } else {
            auto* in = reinterpret_cast<sockaddr_in*>(&s);
            in->sin_family = AF_INET;
            inet_pton(AF_INET, text, &in->sin_addr);
        }
        addresses.push_back(s);
    }
    // Cycles through all eight addresses, (i + 1) % 8, so the time per call is averaged over the
    // mix of public and non-public cases.
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(is_public_address(reinterpret_cast<const sockaddr*>(&addresses[i])));
        i = (i + 1) % addresses.size();
    }
}
BENCHMARK(IsPublicAddress);

}  // namespace
