#include "server/integrations/webhook_listener.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/mutex.h"
#include "common/socket_util.h"

namespace orvane::server {

using Clock = std::chrono::steady_clock;
using webhook_http::HeadVerdict;

struct WebhookListener::Answer::Slot {
    std::promise<Result> promise;
    std::atomic_flag answered;

    void answer(Result result) {
        if (!answered.test_and_set()) promise.set_value(std::move(result));
    }
    ~Slot() { answer({500, "could not store message"}); }
};

void WebhookListener::Answer::operator()(Result result) const { slot_->answer(std::move(result)); }

struct WebhookListener::Shared {
    struct Pending {
        Delivery delivery;
        std::shared_ptr<Answer::Slot> slot;
    };

    // How far a connection has come.
    enum class Stage : uint8_t {
        NoHead,    // its slot goes once its head grace is over
        Head,      // the body is still coming
        Whole,     // or refused at its head: kept until its answer is written
        Answered,  // or closed unanswered: only the linger is left, its slot goes first
    };

    // A connection that holds one of the MAX_CONNECTIONS slots.
    struct Held {
        SocketHandle fd = INVALID_SOCKET_HANDLE;
        uint32_t address = 0;  // the peer's, network order
        Clock::time_point accepted{};
        Stage stage = Stage::NoHead;
        std::shared_ptr<std::atomic<bool>> evicted;  // its thread's reads end once set
    };

    explicit Shared(Timing t) : timing(t) {}

    const Timing timing;
    std::atomic<bool> stop_requested{false};
    TcpListener listen_socket;   // the accept thread's until stop joins it
    SSL_CTX* ssl_ctx = nullptr;  // a reference of our own; null for plain HTTP

    Mutex mutex;
    std::deque<Pending> queue GUARDED_BY(mutex);
    std::function<void()> wake GUARDED_BY(mutex);  // cleared by stop
    // The slots by connection number, so the oldest first. A thread takes
    // its entry out before closing its socket, and whoever shuts a socket
    // down does so under the lock while the entry is there, so no descriptor
    // number is ever reused under it. An evicted connection's entry is gone
    // while its thread still runs.
    std::map<uint64_t, Held> held GUARDED_BY(mutex);
    // Connection threads by number, put in by the accept thread. A thread's
    // last act is to list its number in `ended`; the accept thread joins
    // those as it goes and stop joins the rest.
    std::unordered_map<uint64_t, std::thread> connections GUARDED_BY(mutex);
    std::vector<uint64_t> ended GUARDED_BY(mutex);

    ~Shared() {
        if (ssl_ctx) SSL_CTX_free(ssl_ctx);
    }
};

namespace {

// One connection as its thread sees it.
struct Conn {
    SocketHandle fd = INVALID_SOCKET_HANDLE;
    SSL* ssl = nullptr;
    uint64_t number = 0;
    const std::atomic<bool>* evicted = nullptr;
};

constexpr int MAX_PER_ADDRESS = 2;               // connections not yet answered one peer address may hold
constexpr auto REFUSAL_LOG_INTERVAL = std::chrono::seconds(10);
constexpr auto EVICTION_PAUSE = std::chrono::seconds(1);

int ms_until(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Every wait of a connection: the socket stays non-blocking from the accept
// to the close and each wait is a poll against what is left of its deadline,
// so no client, however it trickles its bytes (inside one TLS record too),
// holds a thread past it. False once the deadline passed, the reading was
// `cut` (stop or eviction) or the poll failed; true when the socket may be
// ready (the caller tries again). Slices of ACCEPT_POLL_MS let a stop be
// seen.
bool wait_ready(SocketHandle fd, short events, Clock::time_point deadline, bool cut) {
    if (cut) return false;
    const int left = ms_until(deadline);
    if (left == 0) return false;
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, std::min(left, WebhookListener::ACCEPT_POLL_MS)) >= 0 || errno == EINTR;
}

// A socket call that failed with this errno may be tried again.
bool try_again() { return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK; }

// Whether a connection's reading is to end: the listener stops, or gave its
// slot to a newer connection (whose socket is then shut down, so a wait in
// poll returns at once).
bool reading_cut(const WebhookListener::Shared& shared, const Conn& c) {
    return shared.stop_requested || c.evicted->load();
}

// What a TLS call that did not finish waits for; 0 when it failed.
short tls_wants(SSL* ssl, int rc) {
    switch (SSL_get_error(ssl, rc)) {
        case SSL_ERROR_WANT_READ: return POLLIN;
        case SSL_ERROR_WANT_WRITE: return POLLOUT;
        default: return 0;
    }
}

// The server side of the handshake, bounded by the connection's deadline.
bool handshake(WebhookListener::Shared& shared, const Conn& c, Clock::time_point deadline) {
    for (;;) {
        if (reading_cut(shared, c)) return false;
        const int rc = SSL_accept(c.ssl);
        if (rc == 1) return true;
        const short events = tls_wants(c.ssl, rc);
        if (events == 0 || !wait_ready(c.fd, events, deadline, reading_cut(shared, c))) return false;
    }
}

// Up to `size` bytes; 0 on close, failure, stop, eviction or the deadline.
int read_some(WebhookListener::Shared& shared, const Conn& c, char* buf, int size, Clock::time_point deadline) {
    for (;;) {
        // Bytes that still arrive after the socket was shut down for reading
        // are read no more.
        if (reading_cut(shared, c)) return 0;
        short events = POLLIN;
        if (c.ssl) {
            const int n = SSL_read(c.ssl, buf, size);
            if (n > 0) return n;
            events = tls_wants(c.ssl, n);
            if (events == 0) return 0;
        } else {
            const ssize_t n = ::recv(c.fd, buf, static_cast<size_t>(size), 0);
            if (n > 0) return static_cast<int>(n);
            if (n == 0 || !try_again()) return 0;
        }
        if (!wait_ready(c.fd, events, deadline, reading_cut(shared, c))) return 0;
    }
}

// Writes the whole answer within `io_ms`; a write that fails or runs out of
// time ends it silently. Plain writes pass MSG_NOSIGNAL; TLS writes rely on
// the process ignoring SIGPIPE. A stop does not cut an answer short.
void respond(const Conn& c, const WebhookListener::Result& result, int io_ms) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(io_ms);
    const std::string bytes = webhook_http::response_bytes(result.status, result.message);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const std::size_t left = bytes.size() - sent;
        short events = POLLOUT;
        ssize_t n = 0;
        if (c.ssl) {
            n = SSL_write(c.ssl, bytes.data() + sent, static_cast<int>(left));
            if (n <= 0) events = tls_wants(c.ssl, static_cast<int>(n));
            if (events == 0) return;
        } else {
            n = ::send(c.fd, bytes.data() + sent, left, MSG_NOSIGNAL);
            if (n == 0 || (n < 0 && !try_again())) return;
        }
        if (n > 0) sent += static_cast<std::size_t>(n);
        else if (!wait_ready(c.fd, events, deadline, false)) return;
    }
}

// After the answer: our side is closed, then what the client still sends is
// read away for a moment, so the close is not a reset that could destroy the
// answer before the client read it.
void linger_close(SocketHandle fd, int linger_ms) {
    ::shutdown(fd, SHUT_WR);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(linger_ms);
    char sink[4096];
    for (int reads = 0; reads < 8;) {
        const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
        if (n > 0) {
            ++reads;
            continue;
        }
        if (n == 0 || !try_again() || !wait_ready(fd, POLLIN, deadline, false)) return;
    }
}

// Records how far the connection's request was read; false when its slot
// was already given away (the connection ends unanswered).
bool reached(WebhookListener::Shared& shared, uint64_t number, WebhookListener::Shared::Stage stage) {
    MutexLock lock(shared.mutex);
    auto it = shared.held.find(number);
    if (it == shared.held.end()) return false;
    it->second.stage = stage;
    return true;
}

// Reads one request and carries it to the main thread; answers or closes
// silently as the request earns.
void serve(WebhookListener::Shared& shared, Conn& conn, Clock::time_point deadline) {
    using Stage = WebhookListener::Shared::Stage;
    const int io_ms = shared.timing.io_timeout_ms;
    std::string buffer;
    webhook_http::Request request;
    bool head_accepted = false;
    std::size_t wanted = 0;
    char chunk[4096];
    for (;;) {
        const int n = read_some(shared, conn, chunk, sizeof chunk, deadline);
        if (n <= 0) return;  // closed, failed, stopped or out of time: no answer
        buffer.append(chunk, static_cast<std::size_t>(n));
        if (!head_accepted) {
            HeadVerdict verdict = webhook_http::check_head(buffer);
            if (verdict.kind == HeadVerdict::Kind::NeedMore) continue;
            if (verdict.kind == HeadVerdict::Kind::Refuse) {
                // Nothing more is read: only the answer is left to write.
                if (!reached(shared, conn.number, Stage::Whole)) return;
                return respond(conn, verdict.refusal, io_ms);
            }
            request = std::move(verdict.request);
            head_accepted = true;
            wanted = request.head_length + request.content_length;
            if (buffer.size() < wanted && !reached(shared, conn.number, Stage::Head)) return;
        }
        if (buffer.size() >= wanted) break;  // bytes beyond the body are ignored
    }
    // A head alone needs no valid path or token, so only the whole request
    // keeps the slot.
    if (!reached(shared, conn.number, Stage::Whole)) return;

    WebhookListener::Delivery delivery;
    WebhookListener::Result refusal;
    if (!webhook_http::read_delivery(request, buffer, delivery, refusal)) return respond(conn, refusal, io_ms);

    auto slot = std::make_shared<WebhookListener::Answer::Slot>();
    std::future<WebhookListener::Result> answer = slot->promise.get_future();
    std::optional<WebhookListener::Result> not_queued;
    {
        MutexLock lock(shared.mutex);
        // After stop nobody drains: say so now rather than after the wait.
        if (shared.stop_requested) not_queued = {503, "shutting down"};
        else if (shared.queue.size() >= WebhookListener::MAX_QUEUED) not_queued = {503, "busy"};
        else {
            shared.queue.push_back({std::move(delivery), std::move(slot)});
            if (shared.wake) shared.wake();
        }
    }
    if (not_queued) return respond(conn, *not_queued, io_ms);
    // A late answer is dropped; the delivery stays queued and is still handled.
    if (answer.wait_for(std::chrono::milliseconds(shared.timing.answer_wait_ms)) != std::future_status::ready)
        return respond(conn, {503, "server busy"}, io_ms);
    respond(conn, answer.get(), io_ms);
}

struct Admission {
    enum class Kind : uint8_t { Taken, AddressFull, Full } kind = Kind::Full;
    std::optional<uint32_t> evicted_from;  // the address whose connection gave up its slot
};

// The connection whose slot a newcomer takes: the oldest already answered,
// which has nothing left to lose; else the oldest that sent no whole head
// within `grace`, else the oldest whose request is not whole; none when
// every request was read whole and awaits or writes its answer. Without the
// grace a sender still in its TLS handshake would go before the squatters it
// displaced once they have sent their heads; with it, it goes after them,
// being newer.
std::map<uint64_t, WebhookListener::Shared::Held>::iterator eviction_victim(
    std::map<uint64_t, WebhookListener::Shared::Held>& held, Clock::time_point now, Clock::duration grace) {
    using Stage = WebhookListener::Shared::Stage;
    auto it = std::find_if(held.begin(), held.end(),
                           [](const auto& entry) { return entry.second.stage == Stage::Answered; });
    if (it != held.end()) return it;
    it = std::find_if(held.begin(), held.end(), [now, grace](const auto& entry) {
        return entry.second.stage == Stage::NoHead && now - entry.second.accepted >= grace;
    });
    if (it != held.end()) return it;
    return std::find_if(held.begin(), held.end(), [](const auto& entry) { return entry.second.stage < Stage::Whole; });
}

// Gives connection `number` a slot unless its address already holds
// MAX_PER_ADDRESS connections not yet answered. When every slot is held and
// `may_evict`, it takes that of the eviction victim, whose reading (or
// linger) ends at once and which closes without a further byte. Full when
// none may be taken.
Admission take_slot(WebhookListener::Shared& shared, uint64_t number, SocketHandle fd, uint32_t address,
                    Clock::time_point accepted, bool may_evict, std::shared_ptr<std::atomic<bool>> evicted) {
    using Stage = WebhookListener::Shared::Stage;
    MutexLock lock(shared.mutex);
    const auto from_address = std::count_if(shared.held.begin(), shared.held.end(), [address](const auto& entry) {
        return entry.second.address == address && entry.second.stage != Stage::Answered;
    });
    if (from_address >= MAX_PER_ADDRESS) return {Admission::Kind::AddressFull, {}};
    Admission admission{Admission::Kind::Taken, {}};
    if (shared.held.size() >= static_cast<std::size_t>(WebhookListener::MAX_CONNECTIONS)) {
        if (!may_evict) return {Admission::Kind::Full, {}};
        auto victim =
            eviction_victim(shared.held, accepted, std::chrono::milliseconds(shared.timing.head_grace_ms));
        if (victim == shared.held.end()) return {Admission::Kind::Full, {}};
        victim->second.evicted->store(true);
        // Both ways: a handshake that reads the end of the stream before it
        // sees the flag would answer it with an alert, and the evicted are
        // closed without a byte.
        ::shutdown(victim->second.fd, SHUT_RDWR);
        // A client that keeps a served socket open while it opens the next is
        // paused too: it would otherwise churn through the slots and cut a
        // sender still in its handshake. One merely slow to close is not.
        const uint32_t victim_address = victim->second.address;
        const bool answered = victim->second.stage == Stage::Answered;
        shared.held.erase(victim);
        if (!answered || std::any_of(shared.held.begin(), shared.held.end(), [victim_address](const auto& entry) {
                return entry.second.address == victim_address;
            }))
            admission.evicted_from = victim_address;
    }
    shared.held.emplace(number,
                        WebhookListener::Shared::Held{fd, address, accepted, Stage::NoHead, std::move(evicted)});
    return admission;
}

// Gives the slot of connection `number` back, unless it was given away.
void release_slot(WebhookListener::Shared& shared, uint64_t number) {
    MutexLock lock(shared.mutex);
    shared.held.erase(number);
}

// The body of one connection thread, from its accept to its close.
void handle_connection(std::shared_ptr<WebhookListener::Shared> shared, SocketHandle fd,
                       std::shared_ptr<std::atomic<bool>> evicted, Clock::time_point accepted, uint64_t number) {
    // The deadline counts from the accept, so slow handshakes cannot hold
    // every thread.
    const Clock::time_point deadline = accepted + std::chrono::milliseconds(shared->timing.io_timeout_ms);
    Conn conn{fd, nullptr, number, evicted.get()};
    try {
        bool ready = true;
        if (shared->ssl_ctx) {
            conn.ssl = SSL_new(shared->ssl_ctx);
            ready = conn.ssl && SSL_set_fd(conn.ssl, fd) == 1 && handshake(*shared, conn, deadline);
        }
        if (ready) {
            serve(*shared, conn, deadline);
            // Before our side closes: a client that saw the close finds the
            // slot already free for the taking.
            reached(*shared, number, WebhookListener::Shared::Stage::Answered);
            if (conn.ssl) SSL_shutdown(conn.ssl);
            linger_close(fd, shared->timing.linger_ms);
        }
    } catch (...) {
        // Out of memory or a failed promise: the connection just closes.
    }
    if (conn.ssl) SSL_free(conn.ssl);
    release_slot(*shared, number);
    close_socket(fd);
    MutexLock lock(shared->mutex);
    shared->ended.push_back(number);
}

// Joins every connection thread listed as ended (they are past their last
// lock, so each join is short).
void join_ended(WebhookListener::Shared& shared) {
    std::vector<std::thread> done;
    {
        MutexLock lock(shared.mutex);
        for (uint64_t number : shared.ended) {
            auto it = shared.connections.find(number);
            if (it == shared.connections.end()) continue;
            done.push_back(std::move(it->second));
            shared.connections.erase(it);
        }
        shared.ended.clear();
    }
    for (std::thread& t : done) t.join();
}

// Tells the connections closed for their address, at most once per
// REFUSAL_LOG_INTERVAL. Accept thread only.
struct RefusalLog {
    uint64_t closed = 0;  // since the last line
    uint32_t last_address = 0;
    Clock::time_point next_line{};

    void note(uint32_t address) {
        ++closed;
        last_address = address;
    }
    void tell_when_due() {
        const Clock::time_point now = Clock::now();
        if (closed == 0 || now < next_line) return;
        std::fprintf(stderr, "[Webhooks] Closed connections from an address that already held %d: %llu (last: %s)\n",
                     MAX_PER_ADDRESS, static_cast<unsigned long long>(closed), ipv4_to_string(last_address).c_str());
        closed = 0;
        next_line = now + REFUSAL_LOG_INTERVAL;
    }
};

// Addresses whose connection lately gave up its slot: for EVICTION_PAUSE they
// take only a free slot. A sender that reopens at once then cannot pass its
// loss on, each new connection cutting the next oldest, until a newcomer
// still in its handshake is the oldest and is cut too. Accept thread only.
class PausedAddresses {
public:
    bool paused(uint32_t address, Clock::time_point now) const {
        auto it = until_.find(address);
        return it != until_.end() && now < it->second;
    }
    void pause(uint32_t address, Clock::time_point now) { until_[address] = now + EVICTION_PAUSE; }
    void forget_past(Clock::time_point now) {
        std::erase_if(until_, [now](const auto& entry) { return entry.second <= now; });
    }

private:
    std::unordered_map<uint32_t, Clock::time_point> until_;
};

void accept_loop(std::shared_ptr<WebhookListener::Shared> shared) {
    const SocketHandle listen_fd = shared->listen_socket.socket();
    RefusalLog refusals;
    PausedAddresses paused;
    uint64_t next_number = 0;
    while (!shared->stop_requested) {
        refusals.tell_when_due();
        join_ended(*shared);
        paused.forget_past(Clock::now());
        pollfd p{listen_fd, POLLIN, 0};
        if (::poll(&p, 1, WebhookListener::ACCEPT_POLL_MS) <= 0) continue;
        sockaddr_in peer{};
        const SocketHandle fd = shared->listen_socket.accept(peer);
        if (fd == INVALID_SOCKET_HANDLE) continue;
        const Clock::time_point accepted = Clock::now();
        const uint32_t address = peer.sin_addr.s_addr;
        const uint64_t number = next_number++;
        std::shared_ptr<std::atomic<bool>> evicted;
        Admission admission;
        try {
            evicted = std::make_shared<std::atomic<bool>>(false);
            admission =
                take_slot(*shared, number, fd, address, accepted, !paused.paused(address, accepted), evicted);
            if (admission.evicted_from) paused.pause(*admission.evicted_from, accepted);
        } catch (...) {
            // Out of memory: refused like a full table.
        }
        if (admission.kind != Admission::Kind::Taken) {
            if (admission.kind == Admission::Kind::AddressFull) {
                // One address cannot take the slots everyone else needs.
                refusals.note(address);
                refusals.tell_when_due();
            }
            close_socket(fd);
            continue;
        }
        try {
            // The entry first: once the thread runs, nothing here may fail.
            MutexLock lock(shared->mutex);
            std::thread& thread = shared->connections[number];
            thread = std::thread(handle_connection, shared, fd, evicted, accepted, number);
        } catch (...) {
            {
                MutexLock lock(shared->mutex);
                shared->connections.erase(number);
            }
            release_slot(*shared, number);
            close_socket(fd);
        }
    }
}

}  // namespace

WebhookListener::WebhookListener() : WebhookListener(Timing{}) {}

WebhookListener::WebhookListener(Timing timing) : shared_(std::make_shared<Shared>(timing)) {}

WebhookListener::~WebhookListener() { stop(); }

bool WebhookListener::start(uint16_t port, SSL_CTX* tls, std::function<void()> wake) {
    if (accept_thread_.joinable() || shared_->stop_requested) return false;
    if (shared_->listen_socket.open_quietly(port, 16).has_value()) return false;
    {
        MutexLock lock(shared_->mutex);
        shared_->wake = std::move(wake);
    }
    if (tls) {
        SSL_CTX_up_ref(tls);
        shared_->ssl_ctx = tls;
    }
    port_ = shared_->listen_socket.local_port();
    try {
        accept_thread_ = std::thread(accept_loop, shared_);
    } catch (...) {
        shared_->listen_socket.close();
        port_ = 0;
        return false;
    }
    return true;
}

bool WebhookListener::running() const { return shared_->listen_socket.is_open() && !shared_->stop_requested; }

void WebhookListener::drain(const Handler& handler) {
    std::deque<Shared::Pending> taken;
    {
        MutexLock lock(shared_->mutex);
        taken.swap(shared_->queue);
    }
    for (Shared::Pending& p : taken) handler(p.delivery, Answer(std::move(p.slot)));
}

void WebhookListener::stop() {
    shared_->stop_requested = true;
    if (accept_thread_.joinable()) accept_thread_.join();
    shared_->listen_socket.close();
    port_ = 0;
    std::deque<Shared::Pending> left;
    {
        MutexLock lock(shared_->mutex);
        left.swap(shared_->queue);
        shared_->wake = nullptr;  // what it reaches may go once we return
        // Reads end at once; a thread waiting for its answer can still write it.
        for (const auto& [number, held] : shared_->held) ::shutdown(held.fd, SHUT_RD);
    }
    for (Shared::Pending& p : left) p.slot->answer({503, "shutting down"});
    // The accept thread is gone, so no thread is added any more. Each one
    // left ends within its deadline: its reads have ended and a queued post
    // has its answer.
    std::unordered_map<uint64_t, std::thread> running;
    {
        MutexLock lock(shared_->mutex);
        running.swap(shared_->connections);
        shared_->ended.clear();
    }
    for (auto& [number, thread] : running) thread.join();
}

}  // namespace orvane::server
