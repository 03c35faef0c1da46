// The HTTP client against the scripted local server (plain and TLS on
// 127.0.0.1): redirects and their screening, status handling, body caps and
// the head-stop, cancellation, the connect check, and POSTs. The test hooks
// admit 127.0.0.0/8 and nothing else; the proxy variables are cleared.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "server/media/http_client.h"
#include "server/media/url_screen.h"
#include "tests/support/http_test_server.h"

namespace orvane::server::link_preview {
namespace {

using test::HttpTestServer;
using Reply = HttpTestServer::Reply;
using Clock = std::chrono::steady_clock;

// Handed to every GET; the User-Agent check below expects it after a plus sign at the end of the
// parenthesised token.
constexpr const char* CONTACT = "https://chat.example.com/about";

Reply page(std::string body, int status = 200) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

class HttpClientTest : public testing::Test {
protected:
    // Run once per suite: libcurl's global setup, then the proxy variables are removed so requests
    // go straight to the test server; the proxy test sets one itself.
    static void SetUpTestSuite() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                              "NO_PROXY"})
            ::unsetenv(v);
    }
    void SetUp() override {
        set_screen_admits_loopback_for_tests(true);
        set_connect_admits_loopback_for_tests(true);
    }
    // Every hook, the CA file included, is put back after each test so one test's settings do not
    // reach the next.
    void TearDown() override {
        set_screen_admits_loopback_for_tests(false);
        set_connect_admits_loopback_for_tests(false);
        set_ca_file_for_tests("");
    }
    // HTML accepted, page cap and head-stop on by default; all calls share the fixture's cancel
    // flag, so once it is set it cancels every later call in the same test.
    GetResult get(const std::string& url, size_t cap = PAGE_CAP_BYTES, bool stop_at_head = true) {
        return http_get(url, "text/html", cap, stop_at_head, cancel, CONTACT);
    }
    // Sets the cancel flag after `ms` on another thread; join before the end.
    std::thread cancel_after(int ms) {
        // The thread writes the fixture's flag, so callers join it right after their fetch, before
        // the fixture can be destroyed.
        return std::thread([this, ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            cancel = true;
        });
    }
    // Tests read the result as the HTTP status, or -1 when the client refused or failed before any
    // status came.
    int post(const std::string& url, const std::string& body = "{}", bool allow_non_public = false) {
        return http_post_json(url, body, {"Content-Type: application/json"}, allow_non_public, cancel);
    }

    std::atomic<bool> cancel{false};
    HttpTestServer server;
};

TEST(ResolveRedirect, Locations) {
    // Absolute paths keep scheme, host and port; a bare name replaces the last segment; a
    // protocol-relative one takes the old scheme. Query and fragment are dropped first, so their
    // slashes never count as directories, and dot segments stay as they are. An unparseable base
    // yields an empty string for a relative location but passes an absolute one through, ftp
    // included.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"http://h:81/a/c?x=1", "/b", "http://h:81/b"},
        {"http://h:81/a/c?x=1", "d", "http://h:81/a/d"},
        {"http://h/a/c?x=1", "//other/p", "http://other/p"},
        {"http://h/a/c", "https://other/", "https://other/"},
        {"http://h", "/x", "http://h/x"},
        {"http://h?q", "y", "http://h/y"},
        {"http://h/a/b/?q=/z#f/g", "../c", "http://h/a/b/../c"},
        {"https://h/a#x/y", "z", "https://h/z"},
        {"notaurl", "/x", ""},
        {"notaurl", "ftp://x/", "ftp://x/"},
    };
    for (const auto& [requested, location, next] : cases)
        EXPECT_EQ(resolve_redirect(requested, location), next) << requested << " + " << location;
}

TEST_F(HttpClientTest, GetSendsItsHeadersAndReadsThePage) {
    server.reply("/p", page("<html>hello"));
    const GetResult r = get(server.url("/p"));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.body, "<html>hello");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& q = requests[0];
    EXPECT_EQ(q.method, "GET");
    EXPECT_EQ(q.header("User-Agent"), "Mozilla/5.0 (compatible; MivraBot/1.0; +https://chat.example.com/about)");
    EXPECT_EQ(q.header("Accept"), "text/html");
    EXPECT_EQ(q.header("Accept-Language"), "en-US,en;q=0.9");
    EXPECT_EQ(q.header("Pragma"), "no-cache");
    EXPECT_EQ(q.header("Cache-Control"), "no-cache");
    EXPECT_EQ(q.header("Accept-Encoding"), "");
    EXPECT_NE(q.head.find("HTTP/1.1\r\n"), std::string::npos);
    // The contact is cleaned: the CR in "a\rb" is dropped, and an empty contact leaves out the ";
    // +..." part.
    EXPECT_EQ(get_user_agent("a\rb"), "Mozilla/5.0 (compatible; MivraBot/1.0; +ab)");
    EXPECT_EQ(get_user_agent(""), "Mozilla/5.0 (compatible; MivraBot/1.0)");
}

TEST_F(HttpClientTest, FiveRedirectsSucceedSixFailWithoutASeventhRequest) {
    // Chains /r0 to /r5, each redirecting to the next number; /r5 then becomes a page, reached in
    // five hops and six requests.
    for (int i = 0; i < 6; ++i) server.reply("/r" + std::to_string(i), Reply::redirect(302, "/r" + std::to_string(i + 1)));
    server.reply("/r5", page("end"));
    const GetResult five = get(server.url("/r0"));
    EXPECT_TRUE(five.ok);
    EXPECT_EQ(five.body, "end");
    EXPECT_EQ(server.requests().size(), 6u);

    // Now /r5 redirects too, making six hops: the client gives up on the sixth Location without
    // requesting /r6.
    server.reply("/r5", Reply::redirect(301, "/r6"));
    server.reply("/r6", page("too far"));
    EXPECT_FALSE(get(server.url("/r0")).ok);
    EXPECT_EQ(server.requests().size(), 12u);  // r0..r5 again, never r6
}

TEST_F(HttpClientTest, RelativeLocationFollowsTheDirectory) {
    // The query is dropped and "d" replaces "c" under /a/, giving /a/d.
    server.reply("/a/c?x=1", Reply::redirect(301, "d"));
    server.reply("/a/d", page("D"));
    const GetResult r = get(server.url("/a/c?x=1"));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.body, "D");
}

TEST_F(HttpClientTest, HopsToPrivateOrNonHttpTargetsAreRefusedAndLogged) {
    // Private IPv4, a non-HTTP scheme on an admitted address, and IPv6 loopback, which the hooks
    // do not admit: each is logged with its full target and not fetched.
    for (const std::string target : {"http://10.0.0.1/x", "ftp://127.0.0.1/x", "http://[::1]/x"}) {
        server.reply("/go", Reply::redirect(302, target));
        testing::internal::CaptureStdout();
        EXPECT_FALSE(get(server.url("/go")).ok) << target;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "[LinkPreview] Blocked non-public URL: " + target + "\n");
    }
    testing::internal::CaptureStdout();
    // The starting URL is screened too, refused before any request, with its control byte logged
    // as "?".
    EXPECT_FALSE(get("http://10.0.0.1/\x01").ok);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[LinkPreview] Blocked non-public URL: http://10.0.0.1/?\n");
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(HttpClientTest, LocationMustBePresentAndFit) {
    server.reply("/none", page("", 302));
    EXPECT_FALSE(get(server.url("/none")).ok);

    const std::string base = server.url("/");
    const std::string fits = base + std::string(LOCATION_MAX_BYTES - base.size(), 'a');
    server.reply(fits.substr(fits.find("/", 8)), page("arrived"));
    server.reply("/2046", Reply::redirect(307, fits));
    server.reply("/2047", Reply::redirect(307, fits + "a"));
    const GetResult ok = get(server.url("/2046"));
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.body, "arrived");
    const size_t before = server.requests().size();
    EXPECT_FALSE(get(server.url("/2047")).ok);
    // One byte over the limit fails after the /2047 request alone; that target is never asked for.
    EXPECT_EQ(server.requests().size(), before + 1);
}

TEST_F(HttpClientTest, StatusDecidesSuccess) {
    // 2xx up to 299 succeeds with the body as sent; 403, 404 and 500 fail with an empty body
    // although the server sent one.
    const std::tuple<int, bool, std::string> cases[] = {
        {200, true, "body"}, {204, true, ""}, {299, true, "body"}, {404, false, ""}, {500, false, ""}, {403, false, ""},
    };
    for (const auto& [status, ok, body] : cases) {
        server.reply("/s", page(status == 204 ? "" : "body", status));
        const GetResult r = get(server.url("/s"));
        EXPECT_EQ(r.ok, ok) << status;
        EXPECT_EQ(r.body, body) << status;
    }
}

TEST_F(HttpClientTest, PageIsCutAtTheCapOrAfterItsHead) {
    server.reply("/big", page(std::string(3 << 20, 'x')));
    const GetResult big = get(server.url("/big"));
    EXPECT_TRUE(big.ok);
    // A 3 MiB page is cut at exactly PAGE_CAP_BYTES and still counts as success.
    EXPECT_EQ(big.body.size(), PAGE_CAP_BYTES);

    server.reply("/head", page("<html><HEAD><title>t</title></Head>" + std::string(3 << 20, 'x')));
    const GetResult head = get(server.url("/head"));
    EXPECT_TRUE(head.ok);
    // </Head> is matched regardless of case, and reading stops within 8192 bytes instead of
    // running on to the cap.
    EXPECT_LE(head.body.size(), 8192u);
    EXPECT_NE(find_ci(head.body, "</head>"), std::string::npos);

    // Head-stop off: the marker means nothing and the cap holds.
    const GetResult image = get(server.url("/head"), IMAGE_CAP_BYTES, false);
    EXPECT_EQ(image.body.size(), IMAGE_CAP_BYTES);
}

TEST_F(HttpClientTest, MarkerSplitAcrossPiecesStillStops) {
    // The marker sits at offsets 8190 to 8196, across the 8193-byte piece boundary.
    Reply r = page(std::string(8190, 'x') + "</HEAD>" + std::string(100000, 'y'));
    r.trickle_bytes = 8193;  // "</H" ends the first piece, "EAD>" begins the next
    r.trickle_pause_ms = 20;
    server.reply("/split", r);
    const GetResult got = get(server.url("/split"));
    EXPECT_TRUE(got.ok);
    EXPECT_NE(find_ci(got.body, "</head>"), std::string::npos);
    // Stopping far short of the 100000 trailing bytes shows the split marker was found; a search
    // within each new piece alone would miss it.
    EXPECT_LT(got.body.size(), 8192u * 3);
}

TEST_F(HttpClientTest, CancelEndsAFetchMidBody) {
    Reply slow = page(std::string(1 << 20, 'x'));
    slow.trickle_bytes = 1024;
    slow.trickle_pause_ms = 20;  // about 20 s for the whole page
    server.reply("/slow", slow);
    const auto start = Clock::now();
    std::thread canceller = cancel_after(300);
    EXPECT_FALSE(get(server.url("/slow")).ok);
    canceller.join();
    // 1 MiB in 1024-byte pieces, 20 ms apart, takes about 20 s, so ending under 5 s can only come
    // from the cancel at 300 ms.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

TEST_F(HttpClientTest, CancelEndsAFetchWhileConnecting) {
    // Listens but never accepts: TCP connects, the TLS handshake waits forever.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A zeroed address means port 0, so the kernel picks a free port, read back by getsockname.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The kernel completes TCP connects into the backlog without accept, so the client connects
    // and then waits on the TLS handshake.
    ASSERT_EQ(::listen(fd, 4), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const auto start = Clock::now();
    std::thread canceller = cancel_after(300);
    EXPECT_FALSE(get("https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/").ok);
    canceller.join();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));  // the connect time-out is 8 s
    ::close(fd);

    // Set before the call, the flag ends the fetch before any connection is opened.
    cancel = true;
    EXPECT_FALSE(get(server.url("/")).ok);
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(HttpClientTest, ConnectCheckRefusesWhatTheScreenLetThrough) {
    // The screen admits loopback but the connect check no longer does, so both requests are
    // stopped at connect time.
    set_connect_admits_loopback_for_tests(false);
    server.reply("/", page("never"));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(get(server.url("/")).ok);
    EXPECT_EQ(post(server.url("/hook/secret")), -1);
    const std::string log = testing::internal::GetCapturedStdout();
    // The webhook line keeps only scheme and host, without the port or the /hook/secret path.
    EXPECT_EQ(log, "[LinkPreview] Blocked non-public URL: " + server.url("/") +
                       "\n[Webhook] Blocked non-public URL: http://127.0.0.1\n");
    EXPECT_EQ(server.connections(), 0);

    // Private targets allowed: neither the screen nor the connect check applies.
    set_screen_admits_loopback_for_tests(false);
    server.reply("/hook", page("", 204));
    // The connect hook is still off, yet allow_non_public lets the POST through.
    EXPECT_EQ(post(server.url("/hook"), "{}", true), 204);
}

TEST_F(HttpClientTest, EnvironmentProxyIsUsedAndNotConnectChecked) {
    // The test server plays the proxy: it sees the absolute target.
    set_connect_admits_loopback_for_tests(false);
    const std::string target = "http://127.0.0.1:1/via-proxy";
    server.reply(target, page("proxied"));
    ::setenv("http_proxy", server.url("").c_str(), 1);
    const GetResult r = get(target);
    ::unsetenv("http_proxy");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.body, "proxied");
    EXPECT_EQ(server.connections(), 1);
}

TEST_F(HttpClientTest, TlsChecksTheCertificate) {
    HttpTestServer tls(HttpTestServer::Mode::Tls);
    tls.reply("/t", page("secure"));
    tls.reply("/hook", page("", 201));
    EXPECT_FALSE(get(tls.url("/t")).ok);  // not signed by anyone the system trusts
    EXPECT_EQ(post(tls.url("/hook")), -1);
    // With the server's own CA trusted both calls succeed, so the earlier failures came from the
    // certificate check.
    set_ca_file_for_tests(tls.ca_file());
    const GetResult r = get(tls.url("/t"));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.body, "secure");
    EXPECT_EQ(post(tls.url("/hook")), 201);
}

TEST_F(HttpClientTest, PostReturnsTheStatusAsItIs) {
    server.reply("/500", page("oops", 500));
    server.reply("/302", Reply::redirect(302, "/elsewhere"));
    EXPECT_EQ(post(server.url("/500")), 500);
    EXPECT_EQ(post(server.url("/302")), 302);
    EXPECT_EQ(post(server.url("/500"), ""), 500);  // an empty body is still a body
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);  // the redirect was not followed
    EXPECT_EQ(requests[2].header("Content-Length"), "0");
}

TEST_F(HttpClientTest, PostRefusesWithoutConnecting) {
    // Port 70000 exceeds 65535, ftp is not HTTP, a header line holding CRLF would add a forged
    // header, and the preset flag cancels: each returns -1 without connecting.
    EXPECT_EQ(post("http://127.0.0.1:70000/x"), -1);
    EXPECT_EQ(post("ftp://127.0.0.1/x"), -1);
    EXPECT_EQ(http_post_json(server.url("/x"), "{}", {"X-Bad: a\r\nX-Forged: b"}, false, cancel), -1);
    cancel = true;
    EXPECT_EQ(post(server.url("/x")), -1);
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(HttpClientTest, PostSendsBodyAndHeaderLinesByteForByte) {
    server.reply("/in?a=1", page("", 204));
    // Bytes of i*7 truncated to a char, starting with a NUL, so any text handling of the body
    // would fail the comparison.
    std::string body(2048, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
    const std::vector<std::string> lines = {"Content-Type: application/json", "X-Mivra-Event: message_create",
                                            "X-Mivra-Signature: sha256=abc"};
    EXPECT_EQ(http_post_json(server.url("/in?a=1#frag"), body, lines, false, cancel), 204);
    // A URL with only a query gets "/" as its path, and the server's 404 comes back as it is.
    EXPECT_EQ(http_post_json(server.url("?a=1"), body, lines, false, cancel), 404);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto& q = requests[0];
    EXPECT_EQ(q.method, "POST");
    EXPECT_EQ(q.target, "/in?a=1");
    EXPECT_EQ(requests[1].target, "/?a=1");
    EXPECT_EQ(q.body, body);
    for (const std::string& line : lines) EXPECT_NE(q.head.find("\r\n" + line + "\r\n"), std::string::npos) << line;
    EXPECT_EQ(q.header("User-Agent"), "MivraWebhook/1.0");
    EXPECT_EQ(q.header("Expect"), "");  // no 100-continue wait before the body
    EXPECT_EQ(q.header("Accept"), "");
}

}  // namespace
}  // namespace orvane::server::link_preview
