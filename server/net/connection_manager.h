// Owns every ClientSession by id and the listening socket. Accepts within a
// total cap, a per-address cap and a per-address rate; when the table is full
// a new connection takes the place of the oldest visitor (a session not
// logged in) that has had its chance: one that has sent no frame at all, or
// one past VISITOR_GRACE_MS. Waits on all sockets at once (epoll(7):
// each socket is registered once, so a wait costs by what is ready, not by
// how many sessions there are),
// reads and cuts frames, hands each to the message callback and each dead
// connection to the disconnect callback (but for one whose TLS handshake
// failed: it never carried a frame, and is only counted for the accept
// summary), and deletes removed sessions only after one last flush (the reap).
//
// Fairness: a session gets at most MAX_FRAMES_PER_PASS frames, or
// MAX_SLICE_MS of work, per pass; the rest wait, in order, for the next pass, and its socket is not read while
// they do, so a flood stays in the sender's socket rather than in memory.
// Output the same way: a flush round (poll's writes to writable sockets, or
// flush_all) with more than FLUSH_BYTES_PER_ROUND to send sends about that
// in all, connections whose peer awaits an answer first, up to it, the rest
// shared evenly (flush_shares.h), so no pass lasts as long as a fat burst;
// a round within it sends everything. What is left
// leaves over the next passes; its socket stays in the write set, so the
// wait does not sleep meanwhile.
//
// Visitors are held to the small limits of visitor_limits.h until
// register_token marks their login.
//
// After a burst of traffic the heap's free pages are given back (heap_trim.h).
// A read buffer is kept across frames and given back once its session is idle
// (frame_reader.h).
//
// Output hold: between hold_output and release_output (or cut_held_output)
// newly queued frames stay in their connections, unsent; the pass's database
// commit decides which of the two ends the hold. Each frame dispatched is a
// cause of its own: a frame queued while it is served is marked with it, and
// a write made meanwhile (note_write) marks the cause as one that wrote. A
// cut drops only the frames of causes that wrote and those queued outside
// any (drains, timed tasks): a request that wrote nothing (a heartbeat, a
// read, a refusal) keeps its reply when another one's commit fails. Work
// finished off the loop whose completion answers a session (a password
// check) is served as a cause of its own (serve_as_cause), so the same rule
// applies to it. The
// commit point (when set) runs before each wait and before a removed
// session's last flush, so no wait happens inside an open transaction and a
// last notice is released before it is sent.
//
// Main thread only: the flush helpers (flush_all) work while the main thread
// waits for them. A removed session stays in the table, marked closing,
// until the next reap, so references handed out during a pass stay valid.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/event_waker.h"
#include "common/fork_join.h"
#include "common/session_token.h"
#include "server/net/accept_gate.h"
#include "server/net/client_session.h"
#include "server/net/download_rota.h"
#include "server/net/flush_shares.h"
#include "server/core/heap_trim.h"
#include "server/net/tcp_listener.h"

namespace orvane::server {

class ConnectionManager {
public:
    static constexpr size_t MAX_SESSIONS = 500;  // closing ones included
    static constexpr int LISTEN_BACKLOG = 64;
    // Connections taken from the listener per accept_pending call (twice a
    // pass): a flood of connects, each refused and closed, would otherwise
    // keep the loop accepting while handshakes and logins wait.
    static constexpr int MAX_ACCEPTS_PER_CALL = 8;
    static constexpr int MAX_FRAMES_PER_PASS = 64;  // per session
    // A session's frames in one pass also stop once they have taken this long
    // (requests that write to disk can cost milliseconds each).
    static constexpr int64_t MAX_SLICE_MS = 10;
    // A visitor that has sent a frame (its login) keeps its place this long.
    static constexpr int64_t VISITOR_GRACE_MS = 5000;
    static constexpr int64_t HANDSHAKE_TIMEOUT_MS = 10000;
    // Helpers join a flush from this many connections with output, or a
    // round over FLUSH_BYTES_PER_ROUND over two or more (a fat burst): below
    // both, waking them costs more than they save: an ordinary fan-out to 100
    // members (about 4 MiB a round) costs less CPU written by this thread alone.
    static constexpr size_t FLUSH_HELPERS_FROM = 128;
    // Bytes one flush round sends in all (see Fairness), and each connection
    // with output at least (flush_shares.h).
    static constexpr size_t FLUSH_BYTES_PER_ROUND = server::FLUSH_BYTES_PER_ROUND;
    static constexpr size_t FLUSH_SHARE_MIN = server::FLUSH_SHARE_MIN;

    // The payload views the session's read buffer and is valid only during
    // the call: a handler copies what it keeps.
    using MessageCallback =
        std::function<void(ClientSession&, uint16_t type, uint16_t protocol, std::span<const uint8_t> payload)>;
    using SessionCallback = std::function<void(ClientSession&)>;

    // Cap on sessions from one IPv4 address, closing ones included; start-up
    // sets it from the configuration.
    int32_t max_per_ip = 10;
    // New connections one IPv4 address may open per second.
    uint32_t max_accepts_per_second = 20;

    ConnectionManager();
    ~ConnectionManager();
    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    // Listens on all local addresses (0 = any free port, see port()).
    bool start(uint16_t port);
    bool init_tls(const std::string& cert_path, const std::string& key_path);
    // Run once for every accepted session (the greeting); may be empty.
    void set_on_connect(SessionCallback cb) { on_connect_ = std::move(cb); }

    // Takes at most MAX_ACCEPTS_PER_CALL waiting connections; the rest stay
    // in the listener's queue for the next pass.
    void accept_pending();
    // Makes a session of an accepted connection (no caps, no greeting) and
    // returns it; accept_pending adds the checks around it. Benchmarks use it
    // to build large tables.
    ClientSession& adopt_connection(std::unique_ptr<TcpConnection> connection, const sockaddr_in& peer);
    // One wait-and-serve step: reap, accept, wait at most `timeout_ms` for
    // any socket, read, dispatch frames in arrival order, write where the
    // socket is writable, and remove and reap dead sessions (after the
    // disconnect callback has seen them). A `wake` from another thread ends
    // the wait early.
    void poll(int timeout_ms, const MessageCallback& on_message, const SessionCallback& on_disconnect);
    // Any thread: ends the current or next wait of `poll` at once (finished
    // work is waiting for the main thread).
    void wake() noexcept { waker_.notify(); }
    // One flush round over every open session's write buffer, each sending
    // its share (see Fairness); with many to send, helper threads share the
    // encryption and the writes.
    void flush_all();

    // Frames queued from now on are held (see the contract above).
    void hold_output() { output_held_ = true; }
    // Every held frame may leave; ends the hold.
    void release_output();
    // The held frames of causes that wrote, and of none, are dropped (frames
    // are whole); the rest may leave. Ends the hold.
    void cut_held_output();
    bool output_held() const { return output_held_; }
    // The frame being served has written to the database (see the hold).
    void note_write() {
        if (cause_ != 0) written_causes_.insert(cause_);
    }
    // Runs `fn` as a cause of its own, as a dispatched frame is (see the
    // hold); the cause in force before is restored after.
    template <class Fn>
    void serve_as_cause(Fn&& fn) {
        const uint64_t outer = cause_;
        cause_ = ++last_cause_;
        fn();
        cause_ = outer;
    }
    void set_commit_point(std::function<void()> commit) { commit_point_ = std::move(commit); }

    // Every session that is not closing, in table (id) order.
    std::vector<ClientSession*> get_all_sessions();
    // Calls `visit` on the same sessions in the same order, without the copy.
    // `visit` must not add or remove sessions (queuing frames is fine).
    template <class Visit>
    void for_each_session(Visit&& visit) {
        for (auto& [id, s] : sessions_) {
            if (!s->closing) visit(*s);
        }
    }
    ClientSession* get_session(uint32_t id);  // null when unknown or closing
    ClientSession* get_session_by_token(const SessionToken& token);
    // Maps the login token to the session, lists the session under its user
    // (set user_id first) and lifts its visitor limits. Called once per
    // successful login.
    void register_token(const SessionToken& token, uint32_t session_id);
    // Marks the session closing, drops it from every index and queues it for
    // the reap. Unknown or already closing: nothing happens.
    void remove_session(uint32_t session_id);
    void reap_closed();

    // The sessions with downloads queued and their turns (download_rota.h);
    // the download pump drops a session whose queue it finds empty.
    void mark_has_downloads(uint32_t session_id) { download_sessions_.insert(session_id); }
    DownloadRota& download_sessions() { return download_sessions_; }
    // Session ids registered for the user, in registration order (may name
    // sessions already reaped; look each up with get_session).
    std::vector<uint32_t> user_session_ids(uint32_t user_id) const;
    // The same list without a copy; null when the user has none. Valid until
    // the next session change.
    const std::vector<uint32_t>* find_user_sessions(uint32_t user_id) const {
        auto it = user_sessions_.find(user_id);
        return it == user_sessions_.end() ? nullptr : &it->second;
    }

    uint32_t count_sessions_from_ip(uint32_t addr_network_order) const;
    size_t session_count() const { return sessions_.size(); }  // closing ones included
    uint16_t port() const { return listener_.local_port(); }
    TcpListener& listener() { return listener_; }
    bool tls_enabled() const { return listener_.tls_context() != nullptr; }
    const AcceptGate& accept_gate() const { return gate_; }

private:
    // `shares`: what its connection may send if writable.
    bool visit(ClientSession& s, bool readable, bool writable, const FlushShares& shares,
               const MessageCallback& on_message);
    // Refusal of a new connection, or false when it may be listed.
    bool refuse(const sockaddr_in& peer, int64_t now);
    // Removes and deletes the oldest visitor past its grace time; false when there is none.
    bool drop_oldest_visitor(int64_t now);
    void expire_handshakes(int64_t now, const SessionCallback& on_disconnect);
    void reap_one(uint32_t id);
    // Ends the hold, settling every connection's held frames with `settle`.
    void end_hold(const std::function<void(TcpConnection&)>& settle);
    void commit_point() {
        if (commit_point_) commit_point_();
    }
    // Read interest always, write interest while `output` (epoll_ctl); false
    // when the kernel refused.
    bool watch(int fd, uint64_t key, bool output, int op);
    // Brings a session's write interest in line with its connection's output.
    void watch_output(ClientSession& s);

    TcpListener listener_;
    EventWaker waker_;
    int epoll_fd_ = -1;
    AcceptGate gate_;
    HeapTrim heap_trim_;  // after a burst, the freed heap goes back to the system
    std::map<uint32_t, std::unique_ptr<ClientSession>> sessions_;
    std::unordered_map<SessionToken, uint32_t> token_index_;
    std::unordered_map<uint32_t, std::vector<uint32_t>> user_sessions_;
    DownloadRota download_sessions_;
    std::unordered_map<uint32_t, uint32_t> per_address_;  // sessions by IPv4 address, closing ones included
    uint32_t next_id_ = 1;
    std::vector<uint32_t> reap_list_;
    SessionCallback on_connect_;
    bool output_held_ = false;  // read by every connection (follow_hold)
    uint64_t cause_ = 0;        // the frame being served; 0 between frames
    uint64_t last_cause_ = 0;
    std::unordered_set<uint64_t> written_causes_;  // since the hold began
    std::function<void()> commit_point_;
    std::vector<TcpConnection*> to_flush_;  // reused by flush_all
    std::unique_ptr<ForkJoin> flush_crew_;  // made at the first large flush
};

}  // namespace orvane::server
