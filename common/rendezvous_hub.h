// The rendezvous hub: connections subscribe to mailboxes and post opaque
// payloads, which the hub copies to every other subscriber of the mailbox.
// It never reads a payload and keeps nothing on disk. Each connection has a
// token bucket of posts and a cap on its subscriptions; the hub caps its
// connections. No lock of its own: one thread drives it (the server's main
// loop).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/rendezvous.h"

namespace orvane::rendezvous {

// The defaults are the server's.
struct Limits {
    size_t max_subscriptions = 512;  // mailboxes per connection
    uint32_t max_payload = 16384;    // bytes of one post's payload
    double posts_per_second = 20.0;  // token bucket per connection
    double post_burst = 60.0;
    size_t max_connections = 500;
};

class Hub {
public:
    struct Conn {
        std::set<MailboxId> subscriptions;
        double tokens = 0;
        int64_t last_refill = 0;  // ms; 0 before the first post
    };

    struct Out {
        uint64_t connection = 0;
        std::vector<uint8_t> bytes;  // one frame
    };

    struct Result {
        std::vector<Out> out;  // in the order produced
        bool close = false;    // the caller is to close the connection
    };

    explicit Hub(Limits limits = {}) : limits_(limits) {}
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    // Admits the connection with a Welcome, or answers Full and asks to close.
    Result open(uint64_t connection);
    // One frame from an open connection; `now_ms` is wall-clock ms.
    Result message(uint64_t connection, const uint8_t* data, size_t length, int64_t now_ms);
    // Forgets the connection and its subscriptions; an unknown id is ignored.
    void close(uint64_t connection);

    static std::vector<uint8_t> notice(NoticeCode code, std::string_view text);

    const Limits& limits() const { return limits_; }
    size_t connection_count() const { return conns_.size(); }
    size_t mailbox_count() const { return mailboxes_.size(); }
    // Subscriptions held by the connection; 0 when unknown.
    size_t subscription_count(uint64_t connection) const;

private:
    void subscribe(uint64_t connection, Conn& conn, const std::vector<MailboxId>& ids, Result& result);
    void unsubscribe(uint64_t connection, Conn& conn, const std::vector<MailboxId>& ids);
    void post(uint64_t connection, Conn& conn, const Frame& frame, int64_t now_ms, Result& result);
    void drop_from_mailbox(const MailboxId& mailbox, uint64_t connection);

    Limits limits_;
    std::unordered_map<uint64_t, Conn> conns_;
    // Every mailbox in a connection's subscriptions lists that connection and
    // the reverse; an entry exists only while somebody subscribes. Each list
    // is kept ascending without repeats: a post walks it on the main thread,
    // and a flat list walks faster than a tree.
    std::map<MailboxId, std::vector<uint64_t>> mailboxes_;
};

}  // namespace orvane::rendezvous
