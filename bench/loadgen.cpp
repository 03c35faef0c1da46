// Load generator: opens many TLS sessions to a server on 127.0.0.1, registers
// and logs each in, keeps them alive with heartbeats for a while and prints the
// sessions held, heartbeat round trips, frame rate and the server's resident
// memory per session.
//
//   orvane_loadgen --spawn build/release/mivra_server --sessions 400 --duration 20
//   orvane_loadgen --port 7777 --pid 1234 --sessions 100
//   orvane_loadgen --spawn build/release/mivra_server --sessions 100 --posters 100 --duration 10
//
// With --posters P it is a channel fan-out test: every session is in the
// general channel and P of them post 100-byte messages there, each sending its
// next post when its own broadcast comes back (--window W keeps W in flight).
// A post carries its poster, sequence number and send time, so the latency
// from the send to the last of the N receipts is taken on one clock.
// Sessions are spread over --threads event loops of their own.
//
// With --rate R as well the posting is an open loop at a fixed load: R posts
// per second in all, spread evenly over the posters on one clock (poster k
// sends at start + (j * P + k) / R), each sent when due whatever is still in
// flight, so a slow server meets the same load and its latency shows.
//
// With --spawn the server runs in a fresh temporary folder (or --data-dir, which
// keeps its database so a later run skips the password hashing of registration)
// with a configuration that lifts the per-address login and registration
// limits and the per-member posting rate. Every session binds a loopback address of its own (127.1.x.y), so
// the per-address connection cap and accept rate of the server stay as they are.
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <atomic>
#include <charconv>
#include <thread>
#include <vector>

#include "common/binary_reader.h"
#include "common/binary_writer.h"
#include "common/packet.h"
#include "common/protocol/auth_records.h"
#include "common/protocol/channel_records.h"
#include "common/protocol/message_type.h"
#include "common/protocol/presence_records.h"
#include "common/protocol/shared_records.h"
#include "bench/spawned_server.h"

extern char** environ;

namespace {

using namespace orvane;
using Clock = std::chrono::steady_clock;

int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

struct Options {
    std::string spawn;     // server binary to start; empty = use --port
    std::string data_dir;  // kept between runs when given
    uint16_t port = 0;
    pid_t pid = 0;  // server process for the memory figures (with --port)
    int sessions = 400;
    int duration_s = 20;
    int heartbeat_ms = 1000;
    int in_flight = 64;        // sessions connecting or logging in at once
    int setup_timeout_s = 600; // the whole connect-and-login phase
    std::string prefix = "lg";
    bool no_login = false;  // TLS and the greeting only: the cost of a bare session
    int posters = 0;        // 0: heartbeats only; else the channel fan-out test
    int window = 1;         // posts each poster keeps in flight
    int threads = 4;        // event loops the sessions are spread over
    double rate = 0;        // posts per second in all (open loop); 0: each poster keeps its window
};

void usage() {
    std::fprintf(stderr,
                 "usage: orvane_loadgen (--spawn <server binary> [--data-dir D] | --port P [--pid PID])\n"
                 "       [--sessions N] [--duration S] [--heartbeat-ms MS] [--in-flight K]\n"
                 "       [--setup-timeout S] [--prefix NAME] [--no-login] [--threads T]\n"
                 "       [--posters P [--window W | --rate R]]\n"
                 "--heartbeat-ms is at least 10. --no-login holds sessions that only did the TLS handshake and read the greeting (no\n"
                 "heartbeats before login: keep --duration well under 45 s).\n"
                 "--posters P: P of the sessions post 100-byte messages to the general channel, each with W posts in flight.\n"
                 "--rate R: instead R posts per second in all, spread evenly over the posters (open loop).\n");
}

std::optional<Options> parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--help" || a == "-h") return std::nullopt;
        if (a == "--no-login") {
            o.no_login = true;
            continue;
        }
        if (!(v = value())) return std::nullopt;
        if (a == "--spawn") o.spawn = v;
        else if (a == "--data-dir") o.data_dir = v;
        else if (a == "--port") o.port = static_cast<uint16_t>(std::atoi(v));
        else if (a == "--pid") o.pid = std::atoi(v);
        else if (a == "--sessions") o.sessions = std::atoi(v);
        else if (a == "--duration") o.duration_s = std::atoi(v);
        else if (a == "--heartbeat-ms") o.heartbeat_ms = std::atoi(v);
        else if (a == "--in-flight") o.in_flight = std::atoi(v);
        else if (a == "--setup-timeout") o.setup_timeout_s = std::atoi(v);
        else if (a == "--prefix") o.prefix = v;
        else if (a == "--posters") o.posters = std::atoi(v);
        else if (a == "--window") o.window = std::atoi(v);
        else if (a == "--threads") o.threads = std::atoi(v);
        else if (a == "--rate") o.rate = std::atof(v);
        else return std::nullopt;
    }
    if (o.spawn.empty() == (o.port == 0)) return std::nullopt;
    if (o.sessions < 1 || o.duration_s < 1 || o.heartbeat_ms < 10 || o.in_flight < 1) return std::nullopt;
    if (o.posters < 0 || o.posters > o.sessions || o.window < 1 || o.threads < 1) return std::nullopt;
    if (o.posters > 0 && o.no_login) return std::nullopt;
    if (o.rate < 0 || (o.rate > 0 && o.posters == 0)) return std::nullopt;
    o.threads = std::min(o.threads, o.sessions);
    return o;
}

// Session i comes from 127.1.x.y, an address of its own (up to 64,000).
uint32_t source_address(int i) { return 0x7F010000u + static_cast<uint32_t>(i / 250) * 256 + 1 + i % 250; }

// ---- sessions ---------------------------------------------------------------------

enum class Phase { Idle, Connecting, Handshake, Greeting, Registering, LoggingIn, Live, Dead };

struct Session {
    int index = 0;
    int fd = -1;
    SSL* ssl = nullptr;
    Phase phase = Phase::Idle;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    size_t out_sent = 0;
    int64_t next_ping_us = 0;
    int64_t retry_at_us = 0;  // a "busy" reply: the same request again after this
    uint16_t retry_type = 0;
    bool want_write = false;
    int poster = -1;  // its number among the posters, or -1
    int64_t next_seq = 0;
    int64_t next_post_us = 0;  // with --rate: when its next post is due
};

// What one event loop saw of one post; the loops' tables are merged at the end.
struct Receipt {
    int64_t sent_us = 0;
    int64_t last_us = 0;  // the latest receipt
    int64_t own_us = 0;   // the poster's own receipt: the post was stored
    int count = 0;
};

constexpr size_t POST_BYTES = 100;

// "loadgen post PPPPPP SSSSSSSSSS TTTTTTTTTTTTTTTTTT " padded with x to 100 bytes.
std::string post_text(int poster, int64_t seq, int64_t sent_us) {
    char head[64];
    const int n = std::snprintf(head, sizeof head, "loadgen post %06d %010lld %018lld ", poster,
                                static_cast<long long>(seq), static_cast<long long>(sent_us));
    std::string text(head, static_cast<size_t>(n));
    text.resize(POST_BYTES, 'x');
    return text;
}

struct PostKey {
    int poster = 0;
    int64_t seq = 0;
    int64_t sent_us = 0;
};

std::optional<PostKey> parse_post(const std::string& text) {
    if (text.size() != POST_BYTES || text.compare(0, 13, "loadgen post ") != 0) return std::nullopt;
    PostKey k;
    const char* p = text.data();
    if (std::from_chars(p + 13, p + 19, k.poster).ec != std::errc{}) return std::nullopt;
    if (std::from_chars(p + 20, p + 30, k.seq).ec != std::errc{}) return std::nullopt;
    if (std::from_chars(p + 31, p + 49, k.sent_us).ec != std::errc{}) return std::nullopt;
    return k;
}

struct Stats {
    int64_t frames_sent = 0;
    int64_t frames_received = 0;
    std::vector<int64_t> rtt_us;
    int refused = 0;      // closed before the login succeeded
    int dropped = 0;      // closed after the login succeeded
    int login_failed = 0;
    std::map<uint16_t, int64_t> other_by_type;  // frames other than pongs while measuring
    std::string last_error;
};

class LoadGen {
public:
    // Drives sessions first .. first + count - 1 of the whole run.
    LoadGen(const Options& o, uint16_t port, int first, int count)
        : o_(o), port_(port), first_(first), sessions_(static_cast<size_t>(count)) {
        ctx_ = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
        SSL_CTX_set_mode(ctx_, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        for (int i = 0; i < count; ++i) sessions_[i].index = first + i;
        // The posters are spread evenly over all sessions, and so over the loops.
        for (int k = 0; k < o.posters; ++k) {
            const int at = static_cast<int>(int64_t{k} * o.sessions / o.posters) - first;
            if (at >= 0 && at < count) sessions_[at].poster = k;
        }
        receipts_.resize(static_cast<size_t>(o.posters));
    }
    ~LoadGen() {
        for (auto& s : sessions_) close_session(s, Phase::Dead, false);
        if (epoll_ >= 0) ::close(epoll_);
        SSL_CTX_free(ctx_);
    }

    // Connects and logs in every session, at most in_flight at a time. False
    // when the time-out passed first (the sessions that made it stay).
    // `stop` ends it early (the server went away).
    bool set_up(int in_flight_limit, const std::atomic<bool>& stop) {
        const int64_t deadline = now_us() + int64_t{o_.setup_timeout_s} * 1000000;
        const int total = static_cast<int>(sessions_.size());
        int next = 0;
        while (now_us() < deadline && !stop.load()) {
            while (next < total && in_flight() < in_flight_limit) start_session(sessions_[next++]);
            if (next == total && in_flight() == 0) return true;
            turn(20);
        }
        return false;
    }

    // Heartbeats go on until the server has sent nothing but pongs for a whole
    // second (the presence news of the logins fans out to every session), or
    // the time-out passes. The seconds waited.
    double settle(int timeout_s) {
        const int64_t start = now_us();
        const int64_t deadline = start + int64_t{timeout_s} * 1000000;
        int64_t quiet_since = now_us();
        int64_t seen = other_frames_;
        while (now_us() < deadline && now_us() - quiet_since < 1000000) {
            turn(5);
            if (other_frames_ != seen) {
                seen = other_frames_;
                quiet_since = now_us();
            }
        }
        return static_cast<double>(now_us() - start) / 1e6;
    }

    // Heartbeats (and posts) on every live session from `start` to `end`, on
    // the clock of now_us(); counts from zero.
    void measure(int64_t start, int64_t end) {
        while (now_us() < start) turn(1);
        stats_.frames_sent = stats_.frames_received = 0;
        stats_.rtt_us.clear();
        measuring_ = true;
        end_us_ = end;
        // Spread the first pings over one interval so they do not all go at once.
        for (auto& s : sessions_)
            if (s.phase == Phase::Live && !o_.no_login) s.next_ping_us = start + (int64_t{o_.heartbeat_ms} * 1000 * s.index) / o_.sessions;
        for (auto& s : sessions_) {
            if (s.phase != Phase::Live || s.poster < 0) continue;
            if (o_.rate > 0) s.next_post_us = start + static_cast<int64_t>(s.poster * 1e6 / o_.rate);
            else
                for (int w = 0; w < o_.window; ++w) send_post(s);
        }
        while (now_us() < end) turn(o_.rate > 0 ? until_next_post() : 1);
        elapsed_s_ = static_cast<double>(now_us() - start) / 1e6;
        frames_sent_ = stats_.frames_sent;
        frames_received_ = stats_.frames_received;
        // Wait briefly for the pongs of the last pings and the last receipts.
        pinging_ = false;
        const int64_t drain = now_us() + (o_.posters > 0 ? 1000000 : 500000);
        while (now_us() < drain) turn(5);
        measuring_ = false;
        pinging_ = true;
    }

    int live() const { return live_.load(std::memory_order_relaxed); }
    const std::vector<std::vector<Receipt>>& receipts() const { return receipts_; }
    int64_t deliveries() const { return deliveries_; }
    const Stats& stats() const { return stats_; }
    double elapsed_s() const { return elapsed_s_; }
    const std::map<uint16_t, int64_t>& setup_by_type() const { return setup_by_type_; }
    int64_t frames_sent() const { return frames_sent_; }
    int64_t frames_received() const { return frames_received_; }

private:
    int in_flight() const { return in_flight_; }

    void start_session(Session& s) {
        s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (s.fd < 0) {
            stats_.last_error = std::string("socket: ") + std::strerror(errno);
            s.phase = Phase::Dead;
            ++stats_.refused;
            return;
        }
        const int one = 1;
        ::setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(source_address(s.index));
        if (::bind(s.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            stats_.last_error = std::string("bind: ") + std::strerror(errno);
            close_session(s, Phase::Dead, true);
            return;
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port_);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ++in_flight_;
        s.phase = Phase::Connecting;
        if (::connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
            stats_.last_error = std::string("connect: ") + std::strerror(errno);
            close_session(s, Phase::Dead, true);
            return;
        }
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLOUT;
        ev.data.u32 = static_cast<uint32_t>(s.index - first_);
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, s.fd, &ev);
        s.want_write = true;
    }

    void close_session(Session& s, Phase to, bool count) {
        if (s.fd < 0) {
            s.phase = to;
            return;
        }
        if (count) {
            if (s.phase == Phase::Live) ++stats_.dropped;
            else ++stats_.refused;
        }
        if (s.phase == Phase::Live) --live_;
        else if (s.phase != Phase::Idle && s.phase != Phase::Dead) --in_flight_;
        if (s.ssl) SSL_free(s.ssl);
        s.ssl = nullptr;
        ::close(s.fd);  // also leaves the epoll set
        s.fd = -1;
        s.phase = to;
        s.in.clear();
        s.out.clear();
    }

    void set_write_interest(Session& s, bool on) {
        if (s.want_write == on || s.fd < 0) return;
        s.want_write = on;
        epoll_event ev{};
        ev.events = EPOLLIN | (on ? EPOLLOUT : 0u);
        ev.data.u32 = static_cast<uint32_t>(s.index - first_);
        ::epoll_ctl(epoll_, EPOLL_CTL_MOD, s.fd, &ev);
    }

    template <class Record>
    void send(Session& s, MessageType type, const Record& r) {
        BinaryWriter w;
        serialize(w, r);
        const auto packet = build_packet(static_cast<uint16_t>(type), w);
        s.out.insert(s.out.end(), packet.begin(), packet.end());
        if (measuring_) ++stats_.frames_sent;
        flush(s);
    }

    void send_register(Session& s) {
        const std::string name = o_.prefix + std::to_string(s.index);
        send(s, MessageType::AuthRegisterRequest, AuthRegisterRequest{name, "loadgen-" + name, ""});
        s.phase = Phase::Registering;
    }
    void send_post(Session& s) {
        TextMessageSend m;
        m.channel_id = GENERAL_CHANNEL;
        m.content = post_text(s.poster, s.next_seq++, now_us());
        m.silent = true;
        send(s, MessageType::TextMessageSend, m);
    }

    void on_broadcast(Session& s, BinaryReader& r) {
        TextMessageBroadcast b;
        if (!deserialize(r, b)) return;
        const auto key = parse_post(b.content);
        if (!key || key->poster < 0 || key->poster >= o_.posters || key->seq < 0) return;
        const int64_t now = now_us();
        auto& row = receipts_[static_cast<size_t>(key->poster)];
        if (row.size() <= static_cast<size_t>(key->seq)) row.resize(static_cast<size_t>(key->seq) + 1);
        Receipt& rc = row[static_cast<size_t>(key->seq)];
        rc.sent_us = key->sent_us;
        rc.last_us = std::max(rc.last_us, now);
        ++rc.count;
        if (now <= end_us_) ++deliveries_;
        if (key->poster != s.poster) return;
        rc.own_us = now;
        if (measuring_ && pinging_ && now < end_us_ && o_.rate == 0) send_post(s);
    }

    // Open loop: every post that is due goes, whatever is in flight.
    void send_due_posts() {
        if (o_.rate <= 0 || !measuring_ || !pinging_) return;
        const int64_t now = now_us();
        if (now >= end_us_) return;
        const double every_us = o_.posters * 1e6 / o_.rate;
        for (auto& s : sessions_) {
            if (s.poster < 0 || s.phase != Phase::Live) continue;
            while (s.next_post_us <= now) {
                send_post(s);
                s.next_post_us += static_cast<int64_t>(every_us);
            }
        }
    }

    // Milliseconds to wait for events before the next due post (at most 1).
    int until_next_post() const {
        int64_t due = INT64_MAX;
        for (const auto& s : sessions_)
            if (s.poster >= 0 && s.phase == Phase::Live) due = std::min(due, s.next_post_us);
        return due <= now_us() ? 0 : 1;
    }

    void send_login(Session& s) {
        const std::string name = o_.prefix + std::to_string(s.index);
        send(s, MessageType::AuthLoginRequest, AuthLoginRequest{name, "loadgen-" + name, "", ""});
        s.phase = Phase::LoggingIn;
    }

    void flush(Session& s) {
        while (s.ssl && s.out_sent < s.out.size()) {
            // The error queue is per thread: a failed handshake on another
            // session must not turn this call's retry into a failure.
            ERR_clear_error();
            const int n = SSL_write(s.ssl, s.out.data() + s.out_sent, static_cast<int>(s.out.size() - s.out_sent));
            if (n > 0) {
                s.out_sent += static_cast<size_t>(n);
                continue;
            }
            const int e = SSL_get_error(s.ssl, n);
            if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) {
                set_write_interest(s, true);
                return;
            }
            close_session(s, Phase::Dead, true);
            return;
        }
        s.out.clear();
        s.out_sent = 0;
        if (s.fd >= 0 && s.phase != Phase::Connecting && s.phase != Phase::Handshake) set_write_interest(s, false);
    }

    void on_event(Session& s, uint32_t events) {
        if (s.phase == Phase::Connecting) {
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0 || (events & (EPOLLERR | EPOLLHUP))) {
                stats_.last_error = std::string("connect: ") + std::strerror(err);
                close_session(s, Phase::Dead, true);
                return;
            }
            s.ssl = SSL_new(ctx_);
            SSL_set_fd(s.ssl, s.fd);
            SSL_set_connect_state(s.ssl);
            s.phase = Phase::Handshake;
        }
        if (s.phase == Phase::Handshake) {
            ERR_clear_error();
            const int rc = SSL_do_handshake(s.ssl);
            if (rc != 1) {
                const int e = SSL_get_error(s.ssl, rc);
                if (e == SSL_ERROR_WANT_READ) set_write_interest(s, false);
                else if (e == SSL_ERROR_WANT_WRITE) set_write_interest(s, true);
                else {
                    stats_.last_error = "TLS handshake failed";
                    close_session(s, Phase::Dead, true);
                }
                return;
            }
            s.phase = Phase::Greeting;
            set_write_interest(s, false);
        }
        if (events & EPOLLOUT) flush(s);
        if (s.fd >= 0) read_all(s);
    }

    void read_all(Session& s) {
        uint8_t buf[16384];
        for (;;) {
            ERR_clear_error();
            const int n = SSL_read(s.ssl, buf, sizeof buf);
            if (n > 0) {
                s.in.insert(s.in.end(), buf, buf + n);
                continue;
            }
            const int e = SSL_get_error(s.ssl, n);
            if (e == SSL_ERROR_WANT_READ) break;
            if (e == SSL_ERROR_WANT_WRITE) {
                set_write_interest(s, true);
                break;
            }
            if (s.phase != Phase::Live) stats_.last_error = "closed by the server before login";
            close_session(s, Phase::Dead, true);
            return;
        }
        size_t at = 0;
        while (s.fd >= 0 && s.in.size() - at >= FRAME_HEADER_SIZE) {
            BinaryReader header(s.in.data() + at, FRAME_HEADER_SIZE);
            const uint32_t len = header.read_u32();
            const uint16_t type = header.read_u16();
            header.read_u16();
            if (s.in.size() - at - FRAME_HEADER_SIZE < len) break;
            BinaryReader payload(s.in.data() + at + FRAME_HEADER_SIZE, len);
            at += FRAME_HEADER_SIZE + len;
            on_frame(s, type, payload);
        }
        if (s.fd >= 0) s.in.erase(s.in.begin(), s.in.begin() + static_cast<std::ptrdiff_t>(at));
    }

    void on_frame(Session& s, uint16_t type, BinaryReader& r) {
        if (measuring_) ++stats_.frames_received;
        if (type != static_cast<uint16_t>(MessageType::HeartbeatPong)) {
            ++other_frames_;
            ++(measuring_ ? stats_.other_by_type : setup_by_type_)[type];
        }
        switch (static_cast<MessageType>(type)) {
        case MessageType::ServerHello:
            if (s.phase != Phase::Greeting) break;
            if (!o_.no_login) {
                send_register(s);
                break;
            }
            s.phase = Phase::Live;
            --in_flight_;
            ++live_;
            s.next_ping_us = INT64_MAX;
            break;
        case MessageType::AuthRegisterResponse: {
            AuthRegisterResponse reply;
            if (!deserialize(r, reply)) break;
            if (!reply.success && reply.message.find("busy") != std::string::npos) {
                s.retry_type = static_cast<uint16_t>(MessageType::AuthRegisterRequest);
                s.retry_at_us = now_us() + 200000;
                break;
            }
            // A name taken by an earlier run in the same folder logs in all the same.
            send_login(s);
            break;
        }
        case MessageType::AuthLoginResponse: {
            AuthLoginResponse reply;
            if (!deserialize(r, reply)) break;
            if (reply.success) {
                s.phase = Phase::Live;
                --in_flight_;
                ++live_;
                s.next_ping_us = now_us() + int64_t{o_.heartbeat_ms} * 1000;
            } else if (reply.error.find("busy") != std::string::npos) {
                s.retry_type = static_cast<uint16_t>(MessageType::AuthLoginRequest);
                s.retry_at_us = now_us() + 200000;
            } else {
                stats_.last_error = "login: " + reply.error;
                ++stats_.login_failed;
                close_session(s, Phase::Dead, true);
            }
            break;
        }
        case MessageType::TextMessageBroadcast:
            if (measuring_) on_broadcast(s, r);
            break;
        case MessageType::HeartbeatPong: {
            HeartbeatPong pong;
            if (deserialize(r, pong) && measuring_ && pong.client_time > 0) stats_.rtt_us.push_back(now_us() - pong.client_time);
            break;
        }
        default:
            break;
        }
    }

    // One epoll wait and the timers: heartbeats and the retries of busy replies.
    void turn(int timeout_ms) {
        epoll_event events[512];
        const int n = ::epoll_wait(epoll_, events, 512, timeout_ms);
        for (int i = 0; i < n; ++i) {
            Session& s = sessions_[events[i].data.u32];
            if (s.fd >= 0) on_event(s, events[i].events);
        }
        send_due_posts();
        const int64_t now = now_us();
        if (now < next_timer_us_) return;
        next_timer_us_ = now + 2000;
        for (auto& s : sessions_) {
            if (s.fd < 0) continue;
            if (s.retry_type != 0 && now >= s.retry_at_us) {
                const uint16_t t = s.retry_type;
                s.retry_type = 0;
                if (t == static_cast<uint16_t>(MessageType::AuthRegisterRequest)) send_register(s);
                else send_login(s);
            } else if (s.phase == Phase::Live && pinging_ && now >= s.next_ping_us) {
                if (o_.no_login) continue;
                s.next_ping_us += int64_t{o_.heartbeat_ms} * 1000;
                if (s.next_ping_us < now) s.next_ping_us = now + int64_t{o_.heartbeat_ms} * 1000;
                if (measuring_) send(s, MessageType::HeartbeatPing, HeartbeatPing{now_us()});
                else send(s, MessageType::HeartbeatPing, HeartbeatPing{0});
            }
        }
    }

    static constexpr uint32_t GENERAL_CHANNEL = 1;

    const Options& o_;
    uint16_t port_;
    int first_ = 0;
    SSL_CTX* ctx_ = nullptr;
    int epoll_ = -1;
    std::vector<Session> sessions_;
    Stats stats_;
    int in_flight_ = 0;
    std::atomic<int> live_{0};  // read by the main thread for progress
    std::vector<std::vector<Receipt>> receipts_;  // by poster, then sequence number
    int64_t deliveries_ = 0;                      // broadcasts received up to the end
    int64_t end_us_ = 0;
    bool measuring_ = false;
    int64_t next_timer_us_ = 0;
    int64_t other_frames_ = 0;
    std::map<uint16_t, int64_t> setup_by_type_;
    double elapsed_s_ = 0;
    bool pinging_ = true;
    int64_t frames_sent_ = 0;
    int64_t frames_received_ = 0;
};

double percentile(std::vector<int64_t> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return static_cast<double>(v[i]) / 1000.0;
}

void raise_file_limit() {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return;
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
}

double own_cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return sec(u.ru_utime) + sec(u.ru_stime);
}

// Runs fn on every loop, each on a thread of its own, and waits for all.
void on_every_loop(std::vector<std::unique_ptr<LoadGen>>& gens, const std::function<void(LoadGen&)>& fn) {
    std::vector<std::thread> threads;
    for (auto& g : gens) threads.emplace_back([&fn, &g] { fn(*g); });
    for (auto& t : threads) t.join();
}

// The loops' statistics as one.
Stats merged_stats(const std::vector<std::unique_ptr<LoadGen>>& gens) {
    Stats all;
    for (const auto& g : gens) {
        const Stats& st = g->stats();
        all.frames_sent += st.frames_sent;
        all.frames_received += st.frames_received;
        all.rtt_us.insert(all.rtt_us.end(), st.rtt_us.begin(), st.rtt_us.end());
        all.refused += st.refused;
        all.dropped += st.dropped;
        all.login_failed += st.login_failed;
        for (const auto& [type, n] : st.other_by_type) all.other_by_type[type] += n;
        if (!st.last_error.empty()) all.last_error = st.last_error;
    }
    return all;
}

struct FanOut {
    int64_t stored = 0;         // the poster's own broadcast came back within the run
    int64_t sent = 0;           // sent within the run
    int64_t complete = 0;       // of those, reached every session
    int64_t deliveries = 0;     // broadcasts received within the run
    std::vector<int64_t> to_all_us;
};

// Merges the loops' receipt tables: a post reached all when its receipts
// over every loop add up to the sessions held.
FanOut fan_out_figures(const std::vector<std::unique_ptr<LoadGen>>& gens, int posters, int live, int64_t start,
                       int64_t end) {
    FanOut f;
    for (const auto& g : gens) f.deliveries += g->deliveries();
    for (int k = 0; k < posters; ++k) {
        size_t longest = 0;
        for (const auto& g : gens) longest = std::max(longest, g->receipts()[static_cast<size_t>(k)].size());
        for (size_t seq = 0; seq < longest; ++seq) {
            Receipt all;
            for (const auto& g : gens) {
                const auto& row = g->receipts()[static_cast<size_t>(k)];
                if (seq >= row.size() || row[seq].count == 0) continue;
                const Receipt& r = row[seq];
                all.sent_us = r.sent_us;
                all.last_us = std::max(all.last_us, r.last_us);
                all.own_us = std::max(all.own_us, r.own_us);
                all.count += r.count;
            }
            if (all.own_us >= start && all.own_us <= end) ++f.stored;
            if (all.count == 0 || all.sent_us < start || all.sent_us > end) continue;
            ++f.sent;
            if (all.count < live) continue;
            ++f.complete;
            f.to_all_us.push_back(all.last_us - all.sent_us);
        }
    }
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse_options(argc, argv);
    if (!options) {
        usage();
        return 2;
    }
    const Options& o = *options;
    std::signal(SIGPIPE, SIG_IGN);
    // The spawned server inherits the raised limit too.
    raise_file_limit();

    bench::SpawnedServer spawned;
    uint16_t port = o.port;
    pid_t pid = o.pid;
    if (!o.spawn.empty()) {
        // Each session binds an address of its own, so the per-address caps
        // and rates of a normal server do not get in the way.
        if (!spawned.start(o.spawn, o.data_dir, "rl_login=100000,100000\nrl_register=100000,100000\nrl_message=1000000,1000000\n", "loadgen")) {
            std::fprintf(stderr, "[Loadgen] Server did not start; its output:\n%s\n", spawned.log_text().c_str());
            return 1;
        }
        port = spawned.port();
        pid = spawned.pid();
        std::printf("[Loadgen] Server pid %d on port %u (log %s)\n", static_cast<int>(pid), port,
                    spawned.log_path().c_str());
    }
    auto server_alive = [&] { return o.spawn.empty() ? (pid <= 0 || ::kill(pid, 0) == 0) : spawned.alive(); };

    const long rss_before = pid > 0 ? bench::rss_kib(pid) : -1;
    std::vector<std::unique_ptr<LoadGen>> gens;
    for (int t = 0; t < o.threads; ++t) {
        const int first = o.sessions * t / o.threads;
        const int next = o.sessions * (t + 1) / o.threads;
        gens.push_back(std::make_unique<LoadGen>(o, port, first, next - first));
    }
    auto live = [&] {
        int n = 0;
        for (const auto& g : gens) n += g->live();
        return n;
    };
    const auto setup_start = Clock::now();
    std::atomic<bool> stop{false};
    std::atomic<int> completed{0};
    const int in_flight_each = std::max(1, o.in_flight / o.threads);
    std::thread watcher([&] {
        int64_t last_report = now_us();
        while (completed.load() < o.threads) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (now_us() - last_report < 2000000) continue;
            last_report = now_us();
            std::printf("[Loadgen] %d/%d sessions logged in\n", live(), o.sessions);
            std::fflush(stdout);
            if (!server_alive()) stop = true;
        }
    });
    on_every_loop(gens, [&](LoadGen& g) {
        g.set_up(in_flight_each, stop);
        ++completed;
    });
    watcher.join();
    const bool complete = !stop.load() && live() + merged_stats(gens).refused == o.sessions;
    const double setup_s = std::chrono::duration<double>(Clock::now() - setup_start).count();
    std::printf("[Loadgen] %d/%d sessions logged in after %.1f s%s\n", live(), o.sessions, setup_s,
                complete ? "" : " (set-up stopped early)");
    const auto settle_start = Clock::now();
    on_every_loop(gens, [](LoadGen& g) { g.settle(120); });
    const double settle_s = std::chrono::duration<double>(Clock::now() - settle_start).count();
    std::printf("[Loadgen] Server quiet after %.1f s more\n", settle_s);
    // Idle memory, before the measured traffic.
    const long rss_idle = pid > 0 ? bench::rss_kib(pid) : -1;
    std::fflush(stdout);

    // Every loop starts and ends on the same instants of one clock.
    const int64_t start = now_us() + 50000;
    const int64_t end = start + int64_t{o.duration_s} * 1000000;
    double server_cpu_start = -1, server_cpu_end = -1, own_cpu_start = 0, own_cpu_end = 0;
    std::thread sampler([&] {
        std::this_thread::sleep_for(std::chrono::microseconds(start - now_us()));
        server_cpu_start = pid > 0 ? bench::cpu_seconds(pid) : -1;
        own_cpu_start = own_cpu_seconds();
        std::this_thread::sleep_for(std::chrono::microseconds(end - now_us()));
        server_cpu_end = pid > 0 ? bench::cpu_seconds(pid) : -1;
        own_cpu_end = own_cpu_seconds();
    });
    on_every_loop(gens, [&](LoadGen& g) { g.measure(start, end); });
    sampler.join();
    const long rss_after = pid > 0 ? bench::rss_kib(pid) : -1;
    const Stats st = merged_stats(gens);
    const double elapsed = static_cast<double>(end - start) / 1e6;
    int64_t frames_sent = 0, frames_received = 0;
    for (const auto& g : gens) {
        frames_sent += g->frames_sent();
        frames_received += g->frames_received();
    }

    std::printf("\n== Load generator results ==\n");
    std::printf("sessions requested      %d (over %d threads)\n", o.sessions, o.threads);
    std::printf("sessions held           %d (refused or failed before login: %d, dropped after login: %d)\n",
                live(), st.refused, st.dropped);
    if (!st.last_error.empty()) std::printf("last error              %s\n", st.last_error.c_str());
    std::printf("set-up time             %.1f s, then %.1f s until the server went quiet\n", setup_s, settle_s);
    std::printf("heartbeat interval      %d ms per session\n", o.heartbeat_ms);
    std::printf("heartbeat round trips   %zu, p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", st.rtt_us.size(),
                percentile(st.rtt_us, 0.50), percentile(st.rtt_us, 0.99), percentile(st.rtt_us, 1.0));
    std::printf("frames per second       %.0f sent, %.0f received (over %.1f s)\n",
                static_cast<double>(frames_sent) / elapsed, static_cast<double>(frames_received) / elapsed, elapsed);
    std::map<uint16_t, int64_t> setup_by_type;
    for (const auto& g : gens)
        for (const auto& [type, count] : g->setup_by_type()) setup_by_type[type] += count;
    for (const auto& [type, count] : setup_by_type)
        std::printf("frames during set-up    type 0x%04x: %lld (%.1f per session)\n", type,
                    static_cast<long long>(count), static_cast<double>(count) / std::max(1, live()));
    for (const auto& [type, count] : st.other_by_type)
        std::printf("other frames received   type 0x%04x: %lld\n", type, static_cast<long long>(count));
    if (o.posters > 0) {
        const FanOut f = fan_out_figures(gens, o.posters, live(), start, end);
        const double deliveries_s = static_cast<double>(f.deliveries) / elapsed;
        if (o.rate > 0)
            std::printf("posters                 %d, %.1f posts per second in all (open loop), %zu-byte posts\n",
                        o.posters, o.rate, POST_BYTES);
        else
            std::printf("posters                 %d, %d post(s) in flight each, %zu-byte posts\n", o.posters,
                        o.window, POST_BYTES);
        std::printf("stored posts per second %.0f (%lld came back to their posters)\n",
                    static_cast<double>(f.stored) / elapsed, static_cast<long long>(f.stored));
        std::printf("deliveries per second   %.0f\n", deliveries_s);
        std::printf("post to all delivered   p50 %.3f ms, p99 %.3f ms, max %.3f ms (%lld of %lld posts sent reached all %d)\n",
                    percentile(f.to_all_us, 0.50), percentile(f.to_all_us, 0.99), percentile(f.to_all_us, 1.0),
                    static_cast<long long>(f.complete), static_cast<long long>(f.sent), live());
        if (server_cpu_start >= 0 && server_cpu_end >= 0) {
            const double cpu = server_cpu_end - server_cpu_start;
            std::printf("server CPU              %.2f s (%.0f%% of one core), %.2f s per million deliveries\n", cpu,
                        100.0 * cpu / elapsed, f.deliveries > 0 ? cpu * 1e6 / static_cast<double>(f.deliveries) : 0.0);
        }
    }
    std::printf("load generator CPU      %.2f s over the run (all threads)\n", own_cpu_end - own_cpu_start);
    if (rss_before >= 0) {
        std::printf("server VmRSS            %ld KiB before, %ld KiB with sessions idle, %ld KiB after the measured run\n",
                    rss_before, rss_idle, rss_after);
        if (live() > 0)
            std::printf("memory per session      %.1f KiB (idle), %.1f KiB (after the measured run)\n",
                        static_cast<double>(rss_idle - rss_before) / live(),
                        static_cast<double>(rss_after - rss_before) / live());
    }
    const bool alive = server_alive();
    std::printf("server                  %s\n", alive ? "still running" : "NOT RUNNING");
    if (!o.spawn.empty()) {
        const std::string log = spawned.log_text();
        size_t refused = 0;
        for (size_t at = log.find("Max connections reached"); at != std::string::npos;
             at = log.find("Max connections reached", at + 1))
            ++refused;
        size_t timeouts = 0;
        for (size_t at = log.find("timed out (no heartbeat"); at != std::string::npos;
             at = log.find("timed out (no heartbeat", at + 1))
            ++timeouts;
        std::printf("server log              %zu \"Max connections reached\", %zu heartbeat time-outs\n", refused,
                    timeouts);
    }
    std::fflush(stdout);
    return alive ? 0 : 1;
}
