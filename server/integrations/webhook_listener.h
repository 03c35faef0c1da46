// The incoming-webhook listener: a small HTTP(S) server on its own port that
// carries each post to the main thread and the main thread's answer back.
//
// Threads: one accept thread and a thread per connection, each serving
// exactly one request (webhook_http.h) and then closing. At most
// MAX_CONNECTIONS connections hold a slot at once; one peer address holds at
// most two not yet answered, and its further connections are closed at once
// (told on standard error at most once per 10 s, with a count). When every
// slot is held, a new connection takes the slot of the oldest one already
// answered (its linger ends at once), else of the oldest that has not sent
// its request head in its first second, else of the oldest whose request has
// not been read whole (head or body still coming); that one's reading or
// linger is cut at once and it closes without a further byte (its thread
// ends and is joined like any other). Only a request read whole keeps its
// slot, and only until its answer is written; when every holder's is at that
// stage, the new connection is closed. An address that lost a slot lately
// (answered ones count while it holds another connection) takes only a free
// one for a second. So idle, trickling, stalled or served-and-held sockets
// from a few addresses cannot keep a sender out, and one still in its TLS
// handshake keeps its slot through its first second while an older
// incomplete request is there to go first. A connection's socket never blocks:
// every read and write waits in poll for what is left of its deadline.
// Connection threads touch nothing of the server: they parse, queue one
// delivery, wait for its answer and write it. `start`, `drain`, `stop` and
// the destructor run on the main thread; stop joins every thread, so none
// outlives the listener.
//
// State: `Shared` is held by the listener, the accept thread and each
// connection thread; its mutex guards the queue, the wake call, the slots
// and the connection threads. No answer is written under it. Its TLS context
// is a reference of its own, released with it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <openssl/ssl.h>

#include "server/integrations/webhook_http.h"
#include "server/net/tcp_listener.h"

namespace orvane::server {

class WebhookListener {
public:
    using Delivery = webhook_http::Delivery;
    using Result = webhook_http::Result;

    static constexpr int MAX_CONNECTIONS = 8;
    static constexpr std::size_t MAX_QUEUED = 64;
    static constexpr int ACCEPT_POLL_MS = 200;  // stop is seen within this

    // The waits of one connection (tests shorten them).
    struct Timing {
        int io_timeout_ms = 5000;    // the request's deadline after the accept; each answer's write too
        int answer_wait_ms = 5000;   // for the main thread's answer
        int head_grace_ms = 1000;    // until a silent connection's slot goes before older ones
        int linger_ms = 200;         // after the answer, for the client to close first
    };

    // The one answer of a queued delivery. Copies share it; the first call
    // counts and later ones do nothing. Dropped unanswered, the delivery is
    // answered 500 "could not store message": its pass ended without a word.
    class Answer {
    public:
        struct Slot;
        explicit Answer(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
        void operator()(Result result) const;

    private:
        std::shared_ptr<Slot> slot_;
    };
    // Takes one delivery and answers it, at once or later (after a commit).
    using Handler = std::function<void(const Delivery&, Answer)>;

    WebhookListener();
    explicit WebhookListener(Timing timing);
    ~WebhookListener();  // stop()
    WebhookListener(const WebhookListener&) = delete;
    WebhookListener& operator=(const WebhookListener&) = delete;

    // Binds all IPv4 addresses at `port` (0: any free port) and starts the
    // accept thread; with `tls` it serves HTTPS on that context (a reference
    // of its own is taken). False when the port cannot be bound; nothing is
    // logged, the caller words the failure. `wake`, when given, is called as
    // a delivery is queued so the main loop drains it without waiting out its
    // poll; never after stop returns.
    bool start(uint16_t port, SSL_CTX* tls, std::function<void()> wake = {});
    // Listening and not stopped.
    bool running() const;
    // Hands every queued delivery, in arrival order, to `handler`. Main
    // thread only; the queue's lock is held only to take the whole queue.
    void drain(const Handler& handler);
    // Joins the accept thread, closes the port, answers every queued delivery
    // 503 "shutting down", ends the reading of live connections and joins
    // their threads: each has at most its write and linger left, or the wait
    // for an answer already taken by drain. There is no restart.
    void stop();

    // The bound port; 0 when not listening (tests bind port 0).
    uint16_t port() const { return port_; }

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    std::thread accept_thread_;
    uint16_t port_ = 0;
};

}  // namespace orvane::server
