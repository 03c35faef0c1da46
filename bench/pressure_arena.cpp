/*
 * Seeds server data for the attack modes and drives each one: make_seeds registers every account
 * through a real server once, and adds a copy with a large message history. Each Arena copies a
 * seed into its own folder, starts a server on it and logs in the bystander, which posts a marker
 * message. gather_audience then logs in members whose incoming traffic drain threads keep reading
 * after begin, while further threads sample server memory and time bystander pings into rtt_ under
 * mutex_. phase and end turn those samples into printed figures, and end also checks whether an
 * honest member can still log in, read history and search.
 */
#include "bench/pressure_arena.h"

#include <poll.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "common/binary_reader.h"
#include "common/protocol/channel_records.h"
#include "common/protocol/presence_records.h"

namespace orvane::bench {

namespace fs = std::filesystem;

namespace {

// Every connection of the run binds an address of its own: 127.20.x.y onwards.
std::atomic<int> next_address{0};
// The counter is atomic, so parallel enrolments never share an address. There are 60000 host
// numbers per second argument: connection 0 gets address(20, 0) and connection 60000 gets
// address(21, 0).
uint32_t fresh_address() {
    const int i = next_address++;
    return address(20 + static_cast<uint32_t>(i / 60000), i % 60000);
}

// The order matters: make_seeds registers names[0] alone before the rest.
const std::vector<std::string>& named_accounts() {
    // The first account owns the server; it never takes part, so every actor is an ordinary member.
    static const std::vector<std::string> names{"owner", "bystander", "attacker", "honest", "victim", "searcher"};
    return names;
}

// In one transaction, inserts SEEDED_HISTORY messages into channel 1, authored round-robin by
// usernames 'm0' to 'm49'. Timestamps are in milliseconds, starting one day before now plus i.
// Every undeleted message not yet in messages_fts_docsize is then indexed. For example, i = 1000
// is by 'm0' and mentions topic3.
bool add_history(const fs::path& db_path) {
    const std::string sql =
        "BEGIN; WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
        std::to_string(SEEDED_HISTORY) +
        ") INSERT INTO messages (channel_id, user_id, content, timestamp) "
        "SELECT 1, (SELECT id FROM users WHERE username = 'm' || (i % 50)), "
        "'message number ' || i || ' about topic' || (i % 997) || ' with a few ordinary words', "
        "CAST(strftime('%s', 'now') AS INTEGER) * 1000 - 86400000 + i FROM n; "
        // Indexed in one statement, as the message store does.
        "INSERT INTO messages_fts(rowid, content) SELECT id, content FROM messages "
        "WHERE deleted_at IS NULL AND id NOT IN (SELECT id FROM messages_fts_docsize); COMMIT;";
    return exec_beside(db_path, sql, "Seeding history");
}

// Copies everything but server.log, so a copy never starts with the seed server's log.
void copy_folder(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (const auto& e : fs::directory_iterator(from))
        if (e.path().filename() != "server.log")
            fs::copy(e.path(), to / e.path().filename(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// Takes its samples by value, so the caller's vector stays unsorted. The nearest-rank rule matches
// pressure.cpp's, and empty input gives 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

}  // namespace

// Opens the database file directly and waits up to 10 s on locks, then runs `sql` and prints any
// failure under the label `what`. The closing TRUNCATE checkpoint moves the write-ahead log into
// the database file itself, so later copies of the folder carry the changes there.
bool exec_beside(const fs::path& db_path, const std::string& sql, const char* what) {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(db_path.c_str(), &db) == SQLITE_OK;
    sqlite3_busy_timeout(db, 10000);
    char* error = nullptr;
    ok = ok && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK;
    if (!ok) std::fprintf(stderr, "[Pressure] %s failed: %s\n", what, error ? error : "?");
    sqlite3_free(error);
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return ok;
}

// Builds the two seed folders under opts.seeds and must run before any Arena, which copies one of
// them. "plain" gets every named account plus SEEDED_MEMBERS members, registered through a spawned
// server. "history" is plain plus the seeded messages. Any failed registration aborts.
bool make_seeds(const ArenaOptions& opts) {
    const fs::path plain = opts.seeds / "plain";
    fs::remove_all(opts.seeds);
    SpawnedServer server;
    if (!server.start(opts.binary, plain.string(), MEMBER_CONFIG, "seed")) {
        std::fprintf(stderr, "[Pressure] Seed server did not start:\n%s\n", server.log_text().c_str());
        return false;
    }
    const auto t0 = Clock::now();
    std::vector<std::string> names = named_accounts();
    for (int i = 0; i < SEEDED_MEMBERS; ++i) names.push_back(member_name(i));
    // Each account registers over a fresh connection from a fresh address, so per-address limits
    // apply to one registration each.
    auto enroll = [&](const std::string& name) {
        Client c(opts.ctx);
        return c.open(server.port(), fresh_address()) && register_account(c, name);
    };
    // The owner first, so that it is the first account.
    if (!enroll(names[0])) return false;
    std::atomic<int> failed{0};
    in_parallel(static_cast<int>(names.size()) - 1, 16, [&](int i) {
        if (!enroll(names[static_cast<size_t>(i) + 1])) ++failed;
    });
    // The seed server is stopped before plain is copied, so the copy is taken while no server has
    // the database open.
    server.stop();
    if (failed > 0) {
        std::fprintf(stderr, "[Pressure] %d registrations failed\n", failed.load());
        return false;
    }
    const fs::path history = opts.seeds / "history";
    copy_folder(plain, history);
    if (!add_history(history / "orvane.db")) return false;
    std::printf("seeded                  %zu accounts and a copy with %d messages in %.1f s\n", names.size(),
                SEEDED_HISTORY, ms_since(t0) / 1000);
    return true;
}

// Replaces any folder an earlier run of the same name left with a fresh copy of the chosen seed,
// then starts the server with MEMBER_CONFIG plus the extra configuration. ready_ is only set true
// when the bystander logs in and its marker post comes back as a broadcast within 10 s.
Arena::Arena(const ArenaOptions& opts, const std::string& name, bool history) : opts_(opts) {
    dir_ = opts.seeds / ("run-" + name);
    fs::remove_all(dir_);
    copy_folder(opts.seeds / (history ? "history" : "plain"), dir_);
    if (!server_.start(opts.binary, dir_.string(), MEMBER_CONFIG + opts.extra_config, name)) {
        std::fprintf(stderr, "[Pressure] Server did not start:\n%s\n", server_.log_text().c_str());
        return;
    }
    bystander_ = member("bystander");
    ready_ = bystander_ != nullptr;
    if (!ready_) return;
    TextMessageSend post;
    post.channel_id = GENERAL;
    // This post gives the honest member's search in end a message containing MARKER to look for.
    post.content = std::string("the bystander mentions a ") + MARKER;
    ready_ = bystander_->send(frame_of(MessageType::TextMessageSend, post)) &&
             bystander_->await(MessageType::TextMessageBroadcast, 10000).has_value();
    // What members are sent in bulk is counted, not kept.
    bystander_->skipped = {static_cast<uint16_t>(MessageType::TextMessageBroadcast),
                           static_cast<uint16_t>(MessageType::ReactionBroadcast),
                           static_cast<uint16_t>(MessageType::ChannelListResponse),
                           static_cast<uint16_t>(MessageType::UserListResponse),
                           static_cast<uint16_t>(MessageType::PollVoteBroadcast),
                           static_cast<uint16_t>(MessageType::ChannelCreateResponse)};
}

// Sets stop_ and joins any threads still running before stopping the server and removing the
// folder. After end() has run, threads_ is already empty.
Arena::~Arena() {
    stop_ = true;
    for (auto& t : threads_)
        if (t.joinable()) t.join();
    server_.stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

// Each connection comes from a fresh address. The result is nullptr if the connection or its
// greeting fails.
std::unique_ptr<Client> Arena::connect() {
    auto c = std::make_unique<Client>(opts_.ctx);
    return c->open(server_.port(), fresh_address()) ? std::move(c) : nullptr;
}

// nullptr if either connecting or logging in as `name` fails.
std::unique_ptr<Client> Arena::member(const std::string& name) {
    auto c = connect();
    return c && log_in(*c, name) ? std::move(c) : nullptr;
}

// Needs a ready Arena, since it copies bystander_'s skipped types. Members member_name(0) to (n-1)
// log in through in_parallel with 16 as its width, each also skipping DmDeliver. Failed slots stay
// null and are erased, so audience_ may hold fewer than n. The result is true only when every
// member logged in.
bool Arena::gather_audience(int n) {
    audience_.resize(static_cast<size_t>(n));
    std::atomic<int> failed{0};
    in_parallel(n, 16, [&](int i) {
        auto c = member(member_name(i));
        if (!c) {
            ++failed;
            return;
        }
        c->skipped = bystander_->skipped;
        c->skipped.insert(static_cast<uint16_t>(MessageType::DmDeliver));
        audience_[static_cast<size_t>(i)] = std::move(c);
    });
    std::erase(audience_, nullptr);
    if (failed > 0) std::fprintf(stderr, "[Pressure] %d of %d members could not log in\n", failed.load(), n);
    return failed == 0;
}

// Drain thread `first` of `step` serves members first, first+step and so on, reading whatever is
// available so their incoming traffic keeps being consumed. Clients no longer alive are left out
// of each round, and fds is matched back to clients by walking `mine` in the same order with the
// same alive() test. With nothing to poll, the thread sleeps 50 ms.
void Arena::drain(size_t first, size_t step) {
    std::vector<Client*> mine;
    for (size_t i = first; i < audience_.size(); i += step) mine.push_back(audience_[i].get());
    std::vector<pollfd> fds;
    while (!stop_) {
        fds.clear();
        for (Client* c : mine) {
            if (!c->alive()) continue;
            fds.push_back({c->fd(), POLLIN, 0});
        }
        if (fds.empty() || ::poll(fds.data(), fds.size(), 50) <= 0) {
            if (fds.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        size_t k = 0;
        for (Client* c : mine) {
            if (!c->alive()) continue;
            if (fds[k++].revents != 0) c->read_available();
        }
    }
}

// Must follow gather_audience. Byte and memory baselines are taken before any thread starts, so
// end reports only what the run added. Up to 8 drain threads are started, then a memory sampler at
// 50 ms intervals, then the pinger.
void Arena::begin() {
    std::printf("load average            %s\n", load_average().c_str());
    for (auto& c : audience_) audience_bytes_base_ += c->bytes_in();
    rss_base_ = rss_kib(server_.pid());
    rss_peak_ = rss_base_;
    const size_t drains = std::min<size_t>(8, audience_.size());
    for (size_t t = 0; t < drains; ++t) threads_.emplace_back([this, t, drains] { drain(t, drains); });
    threads_.emplace_back([this] {
        const pid_t pid = server_.pid();
        while (!stop_) {
            const long now = rss_kib(pid);
            // rss_peak_ is written only by this thread and is read in end after the join.
            if (now > rss_peak_) rss_peak_ = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    threads_.emplace_back([this] { ping_every_100ms(); });
}

// A ping every 100 ms whatever became of the earlier ones, as a client's timer
// would; a ping with no pong within 5 s is lost (a later pong is ignored).
void Arena::ping_every_100ms() {
    Client& c = *bystander_;
    std::vector<Clock::time_point> sent;
    size_t oldest_open = 0;  // pings before it are settled
    // Reads every pong already received without waiting and records its round trip at the ping's
    // id. A pong after more than 5000 ms counts as lost (-1), and ids outside the range sent, or
    // already recorded, are ignored. It then moves oldest_open past pings that are answered, older
    // than 5 s, or all of them when `final` is set or the connection died, marking unanswered ones
    // -1.
    auto settle = [&](bool final) {
        while (auto f = c.await(MessageType::HeartbeatPong, 0)) {
            BinaryReader r(f->payload);
            const int64_t id = r.read_i64();
            if (id < 0 || static_cast<size_t>(id) >= sent.size()) continue;
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent[static_cast<size_t>(id)]).count();
            std::lock_guard lock(mutex_);
            if (rtt_[static_cast<size_t>(id)] == 0) rtt_[static_cast<size_t>(id)] = ms > 5000 ? -1 : ms;
        }
        std::lock_guard lock(mutex_);
        while (oldest_open < sent.size() && (rtt_[oldest_open] != 0 || final || !c.alive() ||
                                             ms_since(sent[oldest_open]) > 5000)) {
            if (rtt_[oldest_open] == 0) rtt_[oldest_open] = -1;
            ++oldest_open;
        }
    };
    // next advances in fixed 100 ms steps from the start rather than from each send, so the
    // cadence holds. After a stall, overdue pings go out on consecutive iterations with a wait of
    // 0.
    auto next = Clock::now();
    while (!stop_ && c.alive()) {
        if (Clock::now() >= next) {
            {
                std::lock_guard lock(mutex_);
                rtt_.push_back(0);  // 0: not answered yet
            }
            sent.push_back(Clock::now());
            c.queue(frame_of(MessageType::HeartbeatPing, HeartbeatPing{static_cast<int64_t>(sent.size() - 1)}));
            next += std::chrono::milliseconds(100);
        }
        const double wait = std::chrono::duration<double, std::milli>(next - Clock::now()).count();
        c.pump(std::max(0, static_cast<int>(wait)));
        settle(false);
    }
    // The last pings get their 5 s too.
    const auto t0 = Clock::now();
    // After stop_, pings still open get up to 5 s more to be answered.
    while (c.alive() && oldest_open < sent.size() && ms_since(t0) < 5000) {
        c.pump(50);
        settle(false);
    }
    // The drop is recorded before the final settle, which marks every ping still open as lost.
    bystander_dropped_ = !c.alive();
    settle(true);
    // A dropped bystander loses every ping it would have sent until the end.
    while (bystander_dropped_ && !stop_) {
        std::this_thread::sleep_until(next);
        next += std::chrono::milliseconds(100);
        std::lock_guard lock(mutex_);
        rtt_.push_back(-1);
    }
}

// Reports rtt_ entries from `from` up to `to`, with `to` clamped to the current size; SIZE_MAX
// means to the end. Lost pings count toward the total but not the percentiles.
void Arena::print_rtt(const std::string& label, size_t from, size_t to) {
    std::vector<double> ok;
    size_t lost = 0;
    {
        std::lock_guard lock(mutex_);
        to = std::min(to, rtt_.size());
        for (size_t i = from; i < to; ++i) {
            if (rtt_[i] == 0) continue;  // still open: the next phase's
            if (rtt_[i] < 0) ++lost;
            else ok.push_back(rtt_[i]);
        }
    }
    std::printf("%-23s %zu pings: p50 %.1f ms, p99 %.1f ms, max %.1f ms, lost %zu\n", label.c_str(), ok.size() + lost,
                percentile(ok, 0.5), percentile(ok, 0.99), percentile(ok, 1.0), lost);
}

// Each call reports the pings added since the previous call, or since the start of the run, so
// successive phases cover consecutive ranges of rtt_.
void Arena::phase(const std::string& label) {
    size_t to;
    {
        std::lock_guard lock(mutex_);
        to = rtt_.size();
    }
    print_rtt(label, phase_from_, to);
    phase_from_ = to;
}

// Must follow begin. Waits 1 s, then stops and joins every thread; clearing threads_ leaves the
// destructor nothing to join. It prints the whole-run pings, peak memory growth (a peak of 51200
// KiB over 40960 KiB prints +10.0 MiB over 40.0 MiB), and members dropped with bytes received
// since begin. If the server is still up, it checks the attacker and a newly logged-in honest
// member.
void Arena::end(Client* attacker) {
    // A second or two for what is still in flight to reach the bystander and the members.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    stop_ = true;
    for (auto& t : threads_) t.join();
    threads_.clear();
    print_rtt("bystander (whole run)", 0, SIZE_MAX);
    if (bystander_dropped_) std::printf("bystander               DROPPED\n");
    std::printf("server memory           peak +%.1f MiB over %.1f MiB\n", (rss_peak_ - rss_base_) / 1024.0,
                rss_base_ / 1024.0);
    if (!audience_.empty()) {
        uint64_t bytes = 0;
        size_t dropped = 0;
        for (auto& c : audience_) {
            bytes += c->bytes_in();
            if (!c->alive()) ++dropped;
        }
        std::printf("members                 %zu of %zu dropped; %.1f MiB received in all\n", dropped,
                    audience_.size(), static_cast<double>(bytes - audience_bytes_base_) / 1048576.0);
    }
    if (!server_.alive()) {
        std::printf("server                  EXITED\n");
        return;
    }
    // attacker may be null, and its line is then left out.
    if (attacker)
        std::printf("attacker session        %s\n", attacker->answers(5000) ? "still served" : "dropped (or no pong in 5 s)");

    // The honest member logs in only after the attack, on a fresh connection and address.
    auto honest = member("honest");
    if (!honest) {
        std::printf("honest member           login FAILED\n");
        return;
    }
    honest->skipped = bystander_->skipped;
    std::string history = "no answer in 10 s";
    // A request for a 50-message page of GENERAL. Each outcome is reported in words: decoded, not
    // decodable, dropped, or no answer within 10 s.
    if (honest->send(frame_of(MessageType::TextMessageHistoryRequest, TextMessageHistoryRequest{GENERAL, 0, 50}))) {
        if (auto f = honest->await(MessageType::TextMessageHistoryResponse, 10000)) {
            TextMessageHistoryResponse page;
            BinaryReader r(f->payload);
            history = deserialize(r, page) ? "ok (" + std::to_string(page.messages.size()) + " messages, " +
                                                 std::to_string(f->payload.size() / 1024) + " KiB)"
                                           : "page does NOT decode (" + std::to_string(f->payload.size()) + " bytes)";
        } else if (!honest->alive()) {
            history = "DROPPED";
        }
    }
    // Searching is tried only if the connection survived the history request. The constructor's
    // post contains MARKER, and an answer with no hits is reported as EMPTY.
    std::string search = honest->alive() ? "no answer in 10 s" : "not tried (dropped)";
    if (honest->alive() &&
        honest->send(frame_of(MessageType::MessageSearchRequest, MessageSearchRequest{0, MARKER, 20}))) {
        if (auto f = honest->await(MessageType::MessageSearchResponse, 10000)) {
            MessageSearchResponse answer;
            BinaryReader r(f->payload);
            if (!deserialize(r, answer)) search = "does NOT decode";
            else search = answer.messages.empty() ? "EMPTY" : "ok (" + std::to_string(answer.messages.size()) + " hits)";
        } else if (!honest->alive()) {
            search = "DROPPED";
        }
    }
    std::printf("honest member           login ok, history %s, search %s\n", history.c_str(), search.c_str());
}

}  // namespace orvane::bench
