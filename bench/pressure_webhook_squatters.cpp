/*
 * Runs each webhook squatter case against a freshly spawned server. start_server finds a port and
 * waits for the listening line in the log, and add_webhook writes a row into that server's
 * database. run_case then starts squat threads on several loopback addresses, posts from SENDER
 * through post_once, clears the shared `on` flag and joins the threads. Every lane shares the
 * atomic counters `attempts` and `answers`, while only the posting thread touches Outcomes.
 */
#include "bench/pressure_webhook_squatters.h"

#include <sqlite3.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/pressure_client.h"
#include "bench/spawned_server.h"
#include "common/crypto/hash.h"
#include "tests/support/free_port.h"
#include "tests/support/raw_http_client.h"

namespace orvane::bench {

namespace {

using orvane::test::RawHttpClient;

enum class Kind { Idle, Slow, Trickle, HeadStall, BodyTrickle, GetHold, TokenHold };

struct KindRow {
    Kind kind;
    const char* name;
};
// The order of this table sets the order in which cases run, and its names are what `only_kind` is
// compared against.
constexpr KindRow KINDS[] = {{Kind::Idle, "idle"},
                             {Kind::Slow, "slow"},
                             {Kind::Trickle, "trickle"},
                             {Kind::HeadStall, "head-stall"},
                             {Kind::BodyTrickle, "body-trickle"},
                             {Kind::GetHold, "get-hold"},
                             {Kind::TokenHold, "token-hold"}};

// The database stores only the SHA-256 hex of this token, and the sender's post puts the plain
// token in its URL.
constexpr const char* TOKEN = "benchtoken1";
constexpr const char* SENDER = "127.0.0.2";
// Each squatter step waits up to this long for the server to close the socket before sending its
// next piece.
constexpr int SQUATTER_STEP_MS = 1000;
constexpr auto SETTLE = std::chrono::milliseconds(1500);
constexpr auto POST_GAP = std::chrono::milliseconds(200);

// Squatter address `i`: 127.0.0.10 onwards.
std::string squatter_address(int i) { return "127.0.0." + std::to_string(10 + i); }

// The webhook row for the general channel, written beside the running
// server; its id, or 0.
int64_t add_webhook(const std::filesystem::path& db_path) {
    sqlite3* db = nullptr;
    if (sqlite3_open(db_path.c_str(), &db) != SQLITE_OK) return 0;
    // The running server has the same file open, so a locked database makes this wait up to 5 s
    // instead of failing at once.
    sqlite3_busy_timeout(db, 5000);
    const std::string sql =
        "INSERT INTO webhooks (channel_id, name, token_hash, created_by, created_at) VALUES (1, 'hook', '" +
        crypto::sha256_hex(TOKEN) + "', 1, 1)";
    const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    // Rowid 0 doubles as the failure value, and run_case checks for it.
    const int64_t id = ok ? sqlite3_last_insert_rowid(db) : 0;
    sqlite3_close(db);
    return id;
}

// What became of the sender's posts.
struct Outcomes {
    int delivered = 0;   // answered 204
    int refused = 0;     // closed before or during the TLS handshake
    int unanswered = 0;  // closed after the request, without an answer
    int other = 0;       // another answer, or none in 5 s
};

void post_once(uint16_t port, bool tls, const std::string& request, Outcomes& out) {
    RawHttpClient c;
    if (!c.connect(port, tls, true, SENDER)) {
        ++out.refused;
        return;
    }
    // A failed send yields an empty string and counts as unanswered. A null result from
    // read_to_close falls through to `other`.
    const std::optional<std::string> answer = c.send(request) ? c.read_to_close(5000) : std::string();
    if (answer && answer->starts_with("HTTP/1.1 204")) ++out.delivered;
    else if (answer && answer->empty()) ++out.unanswered;
    else ++out.other;
}

// Whole requests refused at once, one after another from `from` until `on`
// clears; each answered socket is kept open until the next is answered.
void squat_answered(uint16_t port, bool tls, const std::string& request, const std::string& from,
                    const std::atomic<bool>& on, std::atomic<int>& attempts, std::atomic<int>& answers) {
    // `kept` holds the last answered socket. Moving a new one in closes the old one only after the
    // new one has been answered, so once a lane has had its first answer it always holds one
    // answered socket open.
    std::unique_ptr<RawHttpClient> kept;
    while (on) {
        auto c = std::make_unique<RawHttpClient>();
        ++attempts;
        // A failed connect or send still counts as an attempt and retries at once.
        if (!c->connect(port, tls, true, from.c_str()) || !c->send(request)) continue;
        const std::optional<std::string> answer = c->read_to_close(5000);
        if (!answer || answer->empty()) continue;
        ++answers;
        kept = std::move(c);
    }
}

// One squatter connection after another from `from` until `on` clears.
void squat(uint16_t port, bool tls, Kind kind, int64_t hook, const std::string& from, const std::atomic<bool>& on,
           std::atomic<int>& attempts, std::atomic<int>& answers) {
    // GetHold and TokenHold return through squat_answered, so they never reach the switch below.
    if (kind == Kind::GetHold)
        return squat_answered(port, tls, "GET /webhooks/1/t HTTP/1.1\r\nHost: x\r\n\r\n", from, on, attempts,
                              answers);
    if (kind == Kind::TokenHold)
        return squat_answered(port, tls,
                              orvane::test::http_post("/webhooks/" + std::to_string(hook) + "/wrongtoken",
                                                      R"({"content":"x"})"),
                              from, on, attempts, answers);
    // The head announces a 1000-byte body, so at one byte a step BodyTrickle would need about 1000
    // s to finish it.
    const std::string head = "POST /webhooks/1/t HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n";
    while (on) {
        RawHttpClient c;
        ++attempts;
        if (!c.connect(port, tls, kind != Kind::Idle, from.c_str())) continue;
        std::string raw;  // sent a byte a step, bypassing TLS
        bool ok = true;
        switch (kind) {
            case Kind::Idle: break;
            case Kind::Slow: ok = c.send("POST /webhooks/1/t HTTP/1.1\r\n"); break;
            // For Trickle over TLS, the sealed record is written straight to the socket one byte
            // per step, so the server sees a partial TLS record.
            case Kind::Trickle: raw = tls ? c.seal(head) : head; break;
            case Kind::HeadStall:
            case Kind::BodyTrickle: ok = c.send(head); break;
            case Kind::GetHold:
            case Kind::TokenHold: return;
        }
        // Each step sends at most one piece and then waits up to SQUATTER_STEP_MS. The loop ends
        // when the server closes, a send fails, or `on` clears. Once a Trickle lane has sent all
        // of `raw`, it keeps holding the socket without sending.
        for (size_t step = 0; ok && on && !test::closed_within(c.socket(), SQUATTER_STEP_MS); ++step) {
            if (kind == Kind::Slow) ok = c.send("X-Line-" + std::to_string(step) + ": 1\r\n");
            if (kind == Kind::BodyTrickle) ok = c.send("x");
            if (kind == Kind::Trickle && step < raw.size())
                ok = ::send(c.socket(), raw.data() + step, 1, MSG_NOSIGNAL) == 1;
        }
    }
}

// Starts `binary` with its webhook listener on a port free a moment ago,
// trying again with another when that one was taken meanwhile (squatter
// sockets of another run may hold it); null when it did not start.
std::unique_ptr<SpawnedServer> start_server(const std::string& binary, bool tls, uint16_t& port) {
    // A bind failure moves on to a new port. A process that failed to start ends the attempts at
    // once.
    for (int attempt = 0; attempt < 5; ++attempt) {
        auto server = std::make_unique<SpawnedServer>();
        port = test::free_port_below_automatic(SOCK_STREAM);
        std::string config = "webhook_port=" + std::to_string(port) + "\nrl_webhook=100000,100000\n";
        if (!tls) config += "tls_enabled=false\nallow_plaintext=true\n";
        const std::string listening = "[Webhooks] Listening on port " + std::to_string(port);
        const bool started = port != 0 && server->start(binary, "", config, "webhooks");
        // The log is polled 250 times, 20 ms apart, so the listening line gets about 5 s to
        // appear.
        for (int i = 0; started && i < 250; ++i) {
            const std::string log = server->log_text();
            if (log.find(listening) != std::string::npos) return server;
            if (log.find("[Webhooks] Could not bind") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The log is printed only when the process failed to start or all five attempts are used
        // up.
        if (!started || attempt == 4)
            std::fprintf(stderr, "[Pressure] Webhook server did not start:\n%s\n", server->log_text().c_str());
        if (!started) break;
    }
    return nullptr;
}

// One case on a fresh server; false when it could not be set up.
bool run_case(const std::string& binary, bool tls, Kind kind, const char* kind_name, int addresses, int lanes_each,
              int posts) {
    uint16_t port = 0;
    const std::unique_ptr<SpawnedServer> server = start_server(binary, tls, port);
    if (!server) return false;
    // The database file is taken to sit in the same folder as the server's log.
    const int64_t hook = add_webhook(std::filesystem::path(server->log_path()).parent_path() / "orvane.db");
    if (hook == 0) {
        std::fprintf(stderr, "[Pressure] Writing the webhook row failed\n");
        return false;
    }
    const std::string load_before = load_average();
    std::atomic<bool> on{true};
    std::atomic<int> attempts{0}, answers{0};
    std::vector<std::thread> lanes;
    for (int a = 0; a < addresses; ++a)
        for (int k = 0; k < lanes_each; ++k)
            lanes.emplace_back([&, a] { squat(port, tls, kind, hook, squatter_address(a), on, attempts, answers); });
    // Waiting SETTLE first lets the squatters take their slots before the first post.
    std::this_thread::sleep_for(SETTLE);
    const std::string post = orvane::test::http_post("/webhooks/" + std::to_string(hook) + "/" + TOKEN,
                                                      R"({"content":"a delivery"})");
    Outcomes outcomes;
    for (int i = 0; i < posts; ++i) {
        post_once(port, tls, post, outcomes);
        std::this_thread::sleep_for(POST_GAP);
    }
    // A lane blocked in read_to_close or closed_within notices this only when that call returns,
    // which takes up to 5 s or 1 s.
    on = false;
    for (auto& t : lanes) t.join();
    std::printf("webhooks %-5s %2d addresses x %d %-12s  %3d/%d delivered (refused %d, unanswered %d, other %d)   "
                "squatter connects %7d, answered %6d   load %s .. %s\n",
                tls ? "TLS" : "plain", addresses, lanes_each, kind_name, outcomes.delivered, posts, outcomes.refused,
                outcomes.unanswered, outcomes.other, attempts.load(), answers.load(), load_before.c_str(),
                load_average().c_str());
    std::fflush(stdout);
    return true;
}

}  // namespace

void webhook_squatters(const std::string& binary, int posts, const std::string& only_kind, int only_addresses,
                       int lanes_each) {
    // When `only_addresses` is 0 or below, both address counts 4 and 8 run.
    const std::vector<int> counts = only_addresses > 0 ? std::vector<int>{only_addresses} : std::vector<int>{4, 8};
    // Cases run plain first, then TLS. The first case that cannot be set up ends the whole run and
    // skips the rest.
    for (bool tls : {false, true})
        for (int addresses : counts)
            for (const KindRow& k : KINDS)
                if ((only_kind.empty() || only_kind == k.name) &&
                    !run_case(binary, tls, k.kind, k.name, addresses, lanes_each, posts))
                    return;
}

}  // namespace orvane::bench
