#include "server/net/connection_manager.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "common/clock.h"
#include "common/socket_util.h"
#include "server/net/visitor_limits.h"

namespace orvane::server {

namespace {

// Keys of the two sockets that are no session's (session ids are 32-bit).
constexpr uint64_t LISTENER_KEY = uint64_t{1} << 32;
constexpr uint64_t WAKER_KEY = LISTENER_KEY + 1;
// Events taken per wait: every session, the listener and the waker.
constexpr int MAX_EVENTS = static_cast<int>(ConnectionManager::MAX_SESSIONS) + 2;

}  // namespace

ConnectionManager::ConnectionManager() : epoll_fd_(epoll_create1(EPOLL_CLOEXEC)) {
    ignore_sigpipe();
    if (epoll_fd_ < 0) std::perror("[Server] epoll_create1");
    else if (waker_.fd() >= 0) watch(waker_.fd(), WAKER_KEY, false, EPOLL_CTL_ADD);
}

ConnectionManager::~ConnectionManager() {
    if (epoll_fd_ >= 0) ::close(epoll_fd_);
}

bool ConnectionManager::start(uint16_t port) {
    if (epoll_fd_ < 0 || !listener_.listen(port, LISTEN_BACKLOG)) return false;
    if (watch(listener_.socket(), LISTENER_KEY, false, EPOLL_CTL_ADD)) return true;
    listener_.close();
    return false;
}

bool ConnectionManager::watch(int fd, uint64_t key, bool output, int op) {
    epoll_event ev{};
    ev.events = EPOLLIN | (output ? EPOLLOUT : 0u);
    ev.data.u64 = key;
    if (epoll_ctl(epoll_fd_, op, fd, &ev) == 0) return true;
    std::perror("[Server] epoll_ctl");
    return false;
}

void ConnectionManager::watch_output(ClientSession& s) {
    const TcpConnection& c = *s.connection;
    const bool want = c.wants_write() || c.sendable_bytes() > 0;
    if (want == s.waits_for_output) return;
    if (watch(c.socket(), s.id, want, EPOLL_CTL_MOD)) s.waits_for_output = want;
}

bool ConnectionManager::init_tls(const std::string& cert_path, const std::string& key_path) {
    return listener_.init_tls(cert_path, key_path);
}

void ConnectionManager::accept_pending() {
    for (int taken = 0; taken < MAX_ACCEPTS_PER_CALL && listener_.is_open(); ++taken) {
        sockaddr_in peer{};
        SocketHandle fd = listener_.accept(peer);
        if (fd == INVALID_SOCKET_HANDLE) return;
        if (refuse(peer, steady_ms())) {
            close_socket(fd);
            continue;
        }

        const std::string ip = ipv4_to_string(peer.sin_addr.s_addr);
        const unsigned port = ntohs(peer.sin_port);
        const bool logged = gate_.accepted_line_due(steady_ms());
        auto connection = std::make_unique<TcpConnection>(fd);
        connection->set_log_handshake(logged);
        if (SSL_CTX* ctx = listener_.tls_context()) {
            if (!connection->init_tls(ctx)) {
                // The id stays used; destroying the connection closes the socket.
                ++next_id_;
                if (connection->handshake_failed()) gate_.count_failed_handshake(steady_ms());
                else std::fprintf(stderr, "[Server] TLS setup failed for %s:%u\n", ip.c_str(), port);
                continue;
            }
        }
        ClientSession& session = adopt_connection(std::move(connection), peer);
        const TcpConnection& c = *session.connection;
        if (logged)
            std::printf("[Server] New connection #%u from %s:%u%s\n", session.id, ip.c_str(), port,
                        (c.established() || c.handshaking()) ? " (TLS)" : "");
        if (on_connect_) on_connect_(session);
    }
}

bool ConnectionManager::refuse(const sockaddr_in& peer, int64_t now) {
    using Event = AcceptGate::Event;
    const uint32_t addr = peer.sin_addr.s_addr;
    if (!gate_.allow(addr, max_accepts_per_second, now)) {
        if (gate_.first_in_interval(Event::AcceptRate, now))
            std::fprintf(stderr, "[Server] Too many new connections from %s, rejecting\n", ipv4_to_string(addr).c_str());
        return true;
    }
    if (static_cast<int64_t>(count_sessions_from_ip(addr)) >= max_per_ip) {
        if (gate_.first_in_interval(Event::PerAddress, now))
            std::fprintf(stderr, "[Server] Too many connections from %s, rejecting\n", ipv4_to_string(addr).c_str());
        return true;
    }
    if (sessions_.size() >= MAX_SESSIONS && !drop_oldest_visitor(now)) {
        if (gate_.first_in_interval(Event::TableFull, now))
            std::fprintf(stderr, "[Server] Max connections reached (%zu), rejecting\n", sessions_.size());
        return true;
    }
    return false;
}

bool ConnectionManager::drop_oldest_visitor(int64_t now) {
    // Ids grow with accept time, so the first match in table order is the
    // oldest. A visitor that has sent nothing yet holds its place only until
    // it is the oldest such: a flood of idle connections then turns over
    // among itself, while one that sent its login keeps the grace time.
    for (auto& [id, s] : sessions_) {
        if (s->closing || s->authenticated) continue;
        if (s->version_checked && now - s->accepted_steady_ms <= VISITOR_GRACE_MS) continue;
        if (gate_.first_in_interval(AcceptGate::Event::VisitorDropped, now))
            std::printf("[Server] Session table full: dropping session #%u (%s, not logged in after %lld s)\n", id,
                        s->ip().c_str(), static_cast<long long>((now - s->accepted_steady_ms) / 1000));
        const uint32_t victim = id;
        remove_session(victim);
        std::erase(reap_list_, victim);
        reap_one(victim);
        return true;
    }
    return false;
}

void ConnectionManager::expire_handshakes(int64_t now, const SessionCallback& on_disconnect) {
    std::vector<uint32_t> expired;
    for (auto& [id, s] : sessions_) {
        if (s->closing || !s->connection || !s->connection->handshaking()) continue;
        if (now - s->accepted_steady_ms <= HANDSHAKE_TIMEOUT_MS) continue;
        if (gate_.first_in_interval(AcceptGate::Event::HandshakeTimeout, now))
            std::fprintf(stderr, "[TLS] Handshake not finished in %lld s, dropping %s:%u\n",
                         static_cast<long long>(HANDSHAKE_TIMEOUT_MS / 1000), s->ip().c_str(),
                         static_cast<unsigned>(s->port()));
        if (on_disconnect) on_disconnect(*s);
        expired.push_back(id);
    }
    for (uint32_t id : expired) remove_session(id);
}

ClientSession& ConnectionManager::adopt_connection(std::unique_ptr<TcpConnection> connection, const sockaddr_in& peer) {
    auto session = std::make_unique<ClientSession>();
    session->id = next_id_++;
    session->address = peer;
    session->last_heartbeat = now_ms();
    session->accepted_steady_ms = steady_ms();
    session->connection = std::move(connection);
    session->connection->set_limits(VISITOR_MAX_PAYLOAD, VISITOR_MAX_UNSENT);
    session->connection->follow_hold(&output_held_, &cause_);
    // A socket that cannot be watched is closed: the next poll finds the
    // session dead and removes it the usual way.
    if (epoll_fd_ < 0 || !watch(session->connection->socket(), session->id, false, EPOLL_CTL_ADD))
        session->connection->close();
    ClientSession& ref = *session;
    ++per_address_[peer.sin_addr.s_addr];
    sessions_[ref.id] = std::move(session);
    return ref;
}

void ConnectionManager::poll(int timeout_ms, const MessageCallback& on_message, const SessionCallback& on_disconnect) {
    reap_closed();
    accept_pending();
    const int64_t now = steady_ms();
    gate_.tick(now);
    expire_handshakes(now, on_disconnect);
    reap_closed();
    if (heap_trim_.after_pass(now, TcpConnection::total_bytes_in.load(std::memory_order_relaxed) +
                                       TcpConnection::total_bytes_out.load(std::memory_order_relaxed)))
        trim_heap();

    // One wait over the listener and every live session; write interest only
    // where output (or the handshake) is pending, so an idle server sleeps.
    const bool has_listener = listener_.is_open();
    // Sessions that need serving without socket readiness: decrypted input
    // held by the TLS layer, or a connection already failed (by a queued
    // frame over the unsent bound, or a handshake step during a flush).
    bool serve_now = false;
    size_t watched = 0;
    FlushRound round;
    for (auto& [id, s] : sessions_) {
        if (s->closing || !s->connection) continue;
        const TcpConnection& c = *s->connection;
        if (!c.is_open() || c.failed()) {
            serve_now = true;
            continue;
        }
        if (c.has_buffered_input() || c.has_frame()) serve_now = true;
        round.add(c);
        s->connection->trim_input(now);
        watch_output(*s);
        ++watched;
    }
    if (!has_listener && watched == 0 && !serve_now) return;

    // Writes made so far (a disconnect above) are committed, and their frames
    // released, before the wait.
    commit_point();
    // Work finished at any time since the last wait keeps the eventfd
    // readable, so this wait returns at once; it is emptied only after the
    // wait, before this pass's drains take that work.
    epoll_event events[MAX_EVENTS];
    int ready = epoll_wait(epoll_fd_, events, MAX_EVENTS, serve_now ? 0 : std::max(timeout_ms, 0));
    waker_.clear();
    // A failed wait (EINTR included) counts as a time-out: the next pass waits again.
    if (ready <= 0 && !serve_now) return;
    if (ready < 0) ready = 0;

    // Ready sessions by id, in table order (ids only grow).
    std::vector<std::pair<uint32_t, uint32_t>> slots;  // session id, its events
    slots.reserve(static_cast<size_t>(ready));
    bool listener_ready = false;
    for (int i = 0; i < ready; ++i) {
        const uint64_t key = events[i].data.u64;
        if (key == LISTENER_KEY) listener_ready = (events[i].events & EPOLLIN) != 0;
        else if (key < LISTENER_KEY) slots.emplace_back(static_cast<uint32_t>(key), uint32_t{events[i].events});
    }
    std::sort(slots.begin(), slots.end());

    if (has_listener && listener_ready) {
        accept_pending();
        if (sessions_.empty()) {
            reap_closed();
            return;
        }
    }

    const FlushShares shares = round.shares();
    std::vector<uint32_t> dead;
    size_t slot = 0;
    for (auto& [id, sp] : sessions_) {
        ClientSession& s = *sp;
        uint32_t revents = 0;
        while (slot < slots.size() && slots[slot].first < id) ++slot;
        if (slot < slots.size() && slots[slot].first == id) revents = slots[slot].second;
        if (s.closing || !s.connection) continue;

        TcpConnection& c = *s.connection;
        const bool readable = (revents & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0 || c.has_buffered_input();
        const bool writable = (revents & EPOLLOUT) != 0;
        if (!visit(s, readable, writable, shares, on_message) && !s.closing) {
            // A failed handshake never carried a frame: nothing to undo, only to count.
            if (c.handshake_failed()) gate_.count_failed_handshake(steady_ms());
            else if (on_disconnect) on_disconnect(s);
            dead.push_back(id);
        }
    }
    for (uint32_t id : dead) remove_session(id);
    reap_closed();
}

// Serves one session; false when its connection is finished. A session that
// a callback removed is left alone (true).
bool ConnectionManager::visit(ClientSession& s, bool readable, bool writable, const FlushShares& shares,
                              const MessageCallback& on_message) {
    TcpConnection& c = *s.connection;
    if (!c.is_open() || c.failed()) return false;
    // Frames left from an earlier pass go first; until they are served the
    // socket is not read, so a flood waits in the sender's socket.
    const bool backlog = c.has_frame();
    if (readable && !backlog && !c.read_available()) return false;
    if (readable || backlog) {
        uint16_t type = 0;
        uint16_t protocol = 0;
        std::span<const uint8_t> payload;
        const int64_t slice_end = steady_ms() + MAX_SLICE_MS;
        const size_t unsent_before = c.unsent_bytes();
        for (int n = 0; n < MAX_FRAMES_PER_PASS && !s.closing && c.try_extract_message(type, protocol, payload); ++n) {
            cause_ = ++last_cause_;
            if (on_message) on_message(s, type, protocol, payload);
            cause_ = 0;
            if (steady_ms() >= slice_end) break;
        }
        if (c.unsent_bytes() > unsent_before) c.await_reply();
        if (s.closing) return true;
        if (!c.is_open() || c.failed()) return false;
    }
    if (writable && !c.flush_writes(shares.allowance(c))) return false;
    return true;
}

void ConnectionManager::end_hold(const std::function<void(TcpConnection&)>& settle) {
    output_held_ = false;
    for (auto& [id, s] : sessions_) {
        if (!s->connection) continue;
        settle(*s->connection);
    }
    written_causes_.clear();
}

void ConnectionManager::release_output() {
    end_hold([](TcpConnection& c) { c.release_held(); });
}

void ConnectionManager::cut_held_output() {
    const auto keep = [this](uint64_t cause) { return cause != 0 && !written_causes_.contains(cause); };
    end_hold([&keep](TcpConnection& c) { c.cut_held(keep); });
}

void ConnectionManager::flush_all() {
    to_flush_.clear();
    FlushRound round;
    for (auto& [id, s] : sessions_) {
        if (!s->connection) continue;
        TcpConnection& c = *s->connection;
        if (!c.is_open() || c.failed()) continue;
        // A dead connection is found by the next poll.
        if (c.sendable_bytes() > 0) {
            to_flush_.push_back(&c);
            round.add(c);
        } else {
            c.flush_writes();  // a handshake step, or a quiet buffer given back
        }
    }
    // Encrypting and writing a broadcast is most of its cost, and every
    // connection's share is its own: helpers take part while this thread
    // waits, so nothing else touches the connections meanwhile.
    const FlushShares shares = round.shares();
    if (to_flush_.size() < FLUSH_HELPERS_FROM && (to_flush_.size() < 2 || !shares.capped())) {
        for (TcpConnection* c : to_flush_) c->flush_writes(shares.allowance(*c));
        return;
    }
    if (!flush_crew_) flush_crew_ = std::make_unique<ForkJoin>(output_helper_threads(std::thread::hardware_concurrency()));
    flush_crew_->run(to_flush_.size(), [this, &shares](size_t i) {
        TcpConnection& c = *to_flush_[i];
        c.flush_writes(shares.allowance(c));
    });
}

std::vector<ClientSession*> ConnectionManager::get_all_sessions() {
    std::vector<ClientSession*> out;
    out.reserve(sessions_.size());
    for (auto& [id, s] : sessions_) {
        if (!s->closing) out.push_back(s.get());
    }
    return out;
}

ClientSession* ConnectionManager::get_session(uint32_t id) {
    auto it = sessions_.find(id);
    if (it == sessions_.end() || it->second->closing) return nullptr;
    return it->second.get();
}

ClientSession* ConnectionManager::get_session_by_token(const SessionToken& token) {
    auto it = token_index_.find(token);
    if (it == token_index_.end()) return nullptr;
    return get_session(it->second);
}

void ConnectionManager::register_token(const SessionToken& token, uint32_t session_id) {
    token_index_[token] = session_id;
    auto it = sessions_.find(session_id);
    if (it == sessions_.end()) return;
    if (it->second->connection) it->second->connection->set_limits(TcpConnection::MAX_PAYLOAD, TcpConnection::MAX_UNSENT);
    if (it->second->user_id == 0) return;
    auto& ids = user_sessions_[it->second->user_id];
    if (std::find(ids.begin(), ids.end(), session_id) == ids.end()) ids.push_back(session_id);
}

void ConnectionManager::remove_session(uint32_t session_id) {
    auto it = sessions_.find(session_id);
    if (it == sessions_.end() || it->second->closing) return;
    ClientSession& s = *it->second;
    s.closing = true;
    if (s.authenticated) {
        auto t = token_index_.find(s.token);
        if (t != token_index_.end() && t->second == session_id) token_index_.erase(t);
    }
    auto u = user_sessions_.find(s.user_id);
    if (u != user_sessions_.end()) {
        auto& ids = u->second;
        ids.erase(std::remove(ids.begin(), ids.end(), session_id), ids.end());
        if (ids.empty()) user_sessions_.erase(u);
    }
    download_sessions_.erase(session_id);
    reap_list_.push_back(session_id);
}

void ConnectionManager::reap_closed() {
    std::vector<uint32_t> ids;
    ids.swap(reap_list_);
    for (uint32_t id : ids) reap_one(id);
}

void ConnectionManager::reap_one(uint32_t id) {
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    ClientSession& s = *it->second;
    commit_point();  // what the session was told is on disk before it is sent
    if (s.connection && s.connection->can_flush()) {
        // One chance for a last notice (a kick, a version mismatch, the
        // replies to requests read before bad input); whatever does not fit
        // into this send is lost.
        s.connection->flush_writes();
    }
    if (s.connection && s.connection->is_open()) epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, s.connection->socket(), nullptr);
    const auto from = per_address_.find(s.address.sin_addr.s_addr);
    if (from != per_address_.end() && --from->second == 0) per_address_.erase(from);
    sessions_.erase(it);
}

std::vector<uint32_t> ConnectionManager::user_session_ids(uint32_t user_id) const {
    auto it = user_sessions_.find(user_id);
    return it == user_sessions_.end() ? std::vector<uint32_t>{} : it->second;
}

uint32_t ConnectionManager::count_sessions_from_ip(uint32_t addr_network_order) const {
    const auto it = per_address_.find(addr_network_order);
    return it == per_address_.end() ? 0 : it->second;
}

}  // namespace orvane::server
