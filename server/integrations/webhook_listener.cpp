#include "server/integrations/webhook_listener.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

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

    explicit Shared(Timing t) : timing(t) {}

    const Timing timing;
    std::atomic<bool> stop_requested{false};
    std::atomic<int32_t> live_connections{0};  // raised by the accept thread only
    TcpListener listen_socket;                 // the accept thread's until stop joins it
    SSL_CTX* ssl_ctx = nullptr;                // a reference of our own; null for plain HTTP

    std::mutex mutex;  // guards the three below
    std::deque<Pending> queue;
    std::function<void()> wake;  // cleared by stop
    // Sockets of running connection threads, so stop can end their reads; a
    // thread takes its socket out before closing it, so no number is reused.
    std::unordered_set<SocketHandle> live_sockets;

    ~Shared() {
        if (ssl_ctx) SSL_CTX_free(ssl_ctx);
    }
};

namespace {

// One connection as the answer writer sees it.
struct Conn {
    SocketHandle fd = INVALID_SOCKET_HANDLE;
    SSL* ssl = nullptr;
};

void set_timeouts(SocketHandle fd, int ms) {
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

int ms_until(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The server side of the handshake on the still non-blocking socket, bounded
// by the connection's deadline so a client that trickles bytes cannot hold a
// thread past it.
bool handshake(WebhookListener::Shared& shared, SSL* ssl, SocketHandle fd, Clock::time_point deadline) {
    for (;;) {
        const int rc = SSL_accept(ssl);
        if (rc == 1) return true;
        const int err = SSL_get_error(ssl, rc);
        short events = 0;
        if (err == SSL_ERROR_WANT_READ) events = POLLIN;
        else if (err == SSL_ERROR_WANT_WRITE) events = POLLOUT;
        else return false;
        if (shared.stop_requested) return false;
        const int left = ms_until(deadline);
        if (left == 0) return false;
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, std::min(left, WebhookListener::ACCEPT_POLL_MS));
        if (ready < 0 && errno != EINTR) return false;
    }
}

// Up to 4096 bytes; 0 on close, failure or time-out.
int read_some(const Conn& c, char* buf, int size) {
    if (c.ssl) {
        const int n = SSL_read(c.ssl, buf, size);
        return n > 0 ? n : 0;
    }
    for (;;) {
        const ssize_t n = ::recv(c.fd, buf, static_cast<size_t>(size), 0);
        if (n < 0 && errno == EINTR) continue;
        return n > 0 ? static_cast<int>(n) : 0;
    }
}

// Writes the whole answer; a write that fails ends it silently. Plain writes
// pass MSG_NOSIGNAL; TLS writes rely on the process ignoring SIGPIPE.
void respond(const Conn& c, const WebhookListener::Result& result) {
    const std::string bytes = webhook_http::response_bytes(result.status, result.message);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const std::size_t left = bytes.size() - sent;
        ssize_t n = 0;
        if (c.ssl) {
            n = SSL_write(c.ssl, bytes.data() + sent, static_cast<int>(left));
        } else {
            n = ::send(c.fd, bytes.data() + sent, left, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
        }
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

// After the answer: our side is closed, then what the client still sends is
// read away for a moment, so the close is not a reset that could destroy the
// answer before the client read it.
void linger_close(SocketHandle fd) {
    ::shutdown(fd, SHUT_WR);
    set_timeouts(fd, 200);
    char sink[4096];
    for (int i = 0; i < 8; ++i)
        if (::recv(fd, sink, sizeof sink, 0) <= 0) break;
}

// Reads one request and carries it to the main thread; answers or closes
// silently as the request earns.
void serve(WebhookListener::Shared& shared, Conn& conn, Clock::time_point deadline) {
    std::string buffer;
    webhook_http::Request request;
    bool head_accepted = false;
    std::size_t wanted = 0;
    char chunk[4096];
    for (;;) {
        // No read starts after the deadline; one started may take its time-out.
        if (shared.stop_requested || Clock::now() >= deadline) return;
        const int n = read_some(conn, chunk, sizeof chunk);
        if (n <= 0) return;  // closed, failed or timed out: no answer
        buffer.append(chunk, static_cast<std::size_t>(n));
        if (!head_accepted) {
            HeadVerdict verdict = webhook_http::check_head(buffer);
            if (verdict.kind == HeadVerdict::Kind::Refuse) return respond(conn, verdict.refusal);
            if (verdict.kind == HeadVerdict::Kind::NeedMore) continue;
            request = std::move(verdict.request);
            head_accepted = true;
            wanted = request.head_length + request.content_length;
        }
        if (buffer.size() >= wanted) break;  // bytes beyond the body are ignored
    }

    WebhookListener::Delivery delivery;
    WebhookListener::Result refusal;
    if (!webhook_http::read_delivery(request, buffer, delivery, refusal)) return respond(conn, refusal);

    auto slot = std::make_shared<WebhookListener::Answer::Slot>();
    std::future<WebhookListener::Result> answer = slot->promise.get_future();
    {
        std::lock_guard lock(shared.mutex);
        // After stop nobody drains: say so now rather than after the wait.
        if (shared.stop_requested) return respond(conn, {503, "shutting down"});
        if (shared.queue.size() >= WebhookListener::MAX_QUEUED) return respond(conn, {503, "busy"});
        shared.queue.push_back({std::move(delivery), std::move(slot)});
        if (shared.wake) shared.wake();
    }
    // A late answer is dropped; the delivery stays queued and is still handled.
    if (answer.wait_for(std::chrono::milliseconds(shared.timing.answer_wait_ms)) != std::future_status::ready)
        return respond(conn, {503, "server busy"});
    respond(conn, answer.get());
}

// The body of one connection thread, from its accept to its close.
void handle_connection(std::shared_ptr<WebhookListener::Shared> shared, SocketHandle fd, Clock::time_point accepted) {
    // The deadline counts from the accept, so slow handshakes cannot hold
    // every thread.
    const int io_ms = shared->timing.io_timeout_ms;
    const Clock::time_point deadline = accepted + std::chrono::milliseconds(io_ms);
    Conn conn{fd, nullptr};
    try {
        bool ready = true;
        if (shared->ssl_ctx) {
            conn.ssl = SSL_new(shared->ssl_ctx);
            ready = conn.ssl && SSL_set_fd(conn.ssl, fd) == 1 && handshake(*shared, conn.ssl, fd, deadline);
        }
        if (ready) {
            set_blocking(fd);
            set_timeouts(fd, io_ms);
            serve(*shared, conn, deadline);
            if (conn.ssl) SSL_shutdown(conn.ssl);
            linger_close(fd);
        }
    } catch (...) {
        // Out of memory or a failed promise: the connection just closes.
    }
    if (conn.ssl) SSL_free(conn.ssl);
    {
        std::lock_guard lock(shared->mutex);
        shared->live_sockets.erase(fd);
    }
    close_socket(fd);
    shared->live_connections.fetch_sub(1);  // the thread's last act on the count
}

void accept_loop(std::shared_ptr<WebhookListener::Shared> shared) {
    const SocketHandle listen_fd = shared->listen_socket.socket();
    while (!shared->stop_requested) {
        pollfd p{listen_fd, POLLIN, 0};
        if (::poll(&p, 1, WebhookListener::ACCEPT_POLL_MS) <= 0) continue;
        sockaddr_in peer{};
        const SocketHandle fd = shared->listen_socket.accept(peer);
        if (fd == INVALID_SOCKET_HANDLE) continue;
        const Clock::time_point accepted = Clock::now();
        // Only this thread raises the count, so the check and the raise agree.
        if (shared->live_connections.load() >= WebhookListener::MAX_CONNECTIONS) {
            close_socket(fd);
            continue;
        }
        shared->live_connections.fetch_add(1);
        {
            std::lock_guard lock(shared->mutex);
            shared->live_sockets.insert(fd);
        }
        try {
            std::thread(handle_connection, shared, fd, accepted).detach();
        } catch (...) {
            {
                std::lock_guard lock(shared->mutex);
                shared->live_sockets.erase(fd);
            }
            close_socket(fd);
            shared->live_connections.fetch_sub(1);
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
    shared_->wake = std::move(wake);  // no thread runs yet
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
        std::lock_guard lock(shared_->mutex);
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
        std::lock_guard lock(shared_->mutex);
        left.swap(shared_->queue);
        shared_->wake = nullptr;  // what it reaches may go once we return
        // Reads end at once; a thread waiting for its answer can still write it.
        for (SocketHandle fd : shared_->live_sockets) ::shutdown(fd, SHUT_RD);
    }
    for (Shared::Pending& p : left) p.slot->answer({503, "shutting down"});
}

}  // namespace orvane::server
