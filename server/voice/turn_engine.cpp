/*
 * Runs the engine's one thread. Each loop polls the shared UDP socket, a waker and every
 * allocation's relay socket, sweeps when due, forwards peer datagrams to clients and then reads
 * client requests in bounded batches. Allocations live in allocations_ keyed by the client's
 * 5-tuple, and close is the one path that removes one while keeping per_user_, per_member_ and
 * allocation_count_ in step. An allocation expires at the once-a-second sweep, or sooner when find
 * meets it expired. Relay ports come from open_relay, chosen either by the kernel or from the
 * configured range, starting at a random point.
 */
#include "server/voice/turn_engine.h"

#include <poll.h>

#include <cstdio>
#include <unordered_set>

#include "common/clock.h"
#include "common/crypto/random.h"

namespace orvane::server {

namespace {
// Larger datagrams are dropped unread: no STUN message we answer comes near.
constexpr size_t DATAGRAM_CAPACITY = 65536;
// Datagrams taken from one socket per wake-up, so a flood on one cannot
// starve the others or the sweep.
constexpr int BATCH = 64;
constexpr int64_t DROP_LOG_INTERVAL_MS = 60000;
}  // namespace

TurnEngine::TurnEngine(UdpSocket& socket, TurnCredentials& credentials, TurnEngineSettings settings)
    : socket_(socket), credentials_(credentials), settings_(std::move(settings)), buffer_(DATAGRAM_CAPACITY) {
    // An empty clock falls back to steady_ms, so every later settings_.clock() call has a target.
    if (!settings_.clock) settings_.clock = [] { return steady_ms(); };
    crypto::random_bytes(indication_prefix_.data(), indication_prefix_.size());
}

void TurnEngine::start() {
    // A running thread makes a second start do nothing; join in stop clears joinable, so start
    // after stop runs a new thread.
    if (thread_.joinable()) return;
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

void TurnEngine::stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    // The waker ends the poll at once instead of leaving stop to wait up to SWEEP_INTERVAL_MS for
    // the loop to see stopping_.
    waker_.notify();
    thread_.join();
}

void TurnEngine::run() {
    std::vector<pollfd> fds;
    // relay_of[i] is the allocation behind fds[i + 2]; both are rebuilt every loop because
    // allocations open and close between polls.
    std::vector<std::map<FiveTuple, Allocation>::iterator> relay_of;
    std::vector<size_t> ready;
    next_sweep_ms_ = settings_.clock() + SWEEP_INTERVAL_MS;
    while (!stopping_.load()) {
        fds.clear();
        relay_of.clear();
        fds.push_back({socket_.socket(), POLLIN, 0});
        fds.push_back({waker_.fd(), POLLIN, 0});
        for (auto it = allocations_.begin(); it != allocations_.end(); ++it) {
            fds.push_back({it->second.relay->socket(), POLLIN, 0});
            relay_of.push_back(it);
        }
        ::poll(fds.data(), fds.size(), static_cast<int>(SWEEP_INTERVAL_MS));
        waker_.clear();
        if (stopping_.load()) break;

        // Sweep first: a request that woke us then sees the swept state.
        if (sweep_if_due()) continue;  // the relay list may have changed under the poll set
        ready.clear();
        // Starting at 2 skips the shared socket and the waker, so i - 2 indexes relay_of.
        for (size_t i = 2; i < fds.size(); ++i)
            if (fds[i].revents & POLLIN) ready.push_back(i - 2);
        // Relay sockets before requests: a request may close an allocation.
        for (size_t i : ready) relay_to_client(relay_of[i]->second, settings_.clock());
        if (fds[0].revents & POLLIN) receive_all();
    }
}

void TurnEngine::receive_all() {
    for (int n = 0; n < BATCH; ++n) {
        sockaddr_in from{};
        in_addr local{};
        const int len = socket_.recv_from_to(buffer_.data(), buffer_.size(), from, local);
        if (len < 0) {
            // EAGAIN or EWOULDBLOCK means nothing more is waiting, which ends the batch early.
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            ++dropped_;  // too large, or a passing error
            continue;
        }
        // A sweep can fall due within a long batch. run uses no relay iterator after receive_all,
        // so closing allocations here leaves its loop state unused.
        sweep_if_due();
        on_datagram({buffer_.data(), static_cast<size_t>(len)}, from, local, settings_.clock());
    }
}

bool TurnEngine::sweep_if_due() {
    const int64_t now = settings_.clock();
    if (now < next_sweep_ms_) return false;
    sweep(now);
    next_sweep_ms_ = now + SWEEP_INTERVAL_MS;
    return true;
}

void TurnEngine::sweep(int64_t now) {
    // Allocations of replaced credentials are closed even when they have not yet expired.
    close_replaced();
    for (auto it = allocations_.begin(); it != allocations_.end();) {
        // next is taken before close erases it, since erasing from a map invalidates only the
        // erased iterator.
        auto next = std::next(it);
        if (it->second.expires_ms <= now) {
            close(it);
        } else {
            it->second.peers.sweep(now);
        }
        it = next;
    }
    credentials_.live(now);  // drops expired credentials
    // Drops are logged at most once per DROP_LOG_INTERVAL_MS, and the count keeps growing in
    // between. next_drop_log_ms_ starts at 0, so the first sweep that sees drops logs them.
    if (dropped_ > 0 && now >= next_drop_log_ms_) {
        std::fprintf(stderr, "[P2P] Dropped %zu malformed STUN datagrams\n", dropped_);
        dropped_ = 0;
        next_drop_log_ms_ = now + DROP_LOG_INTERVAL_MS;
    }
}

TurnEngine::Allocation* TurnEngine::find(const FiveTuple& t, int64_t now) {
    auto it = allocations_.find(t);
    if (it == allocations_.end()) return nullptr;
    // Expired allocations are closed on lookup too, so a request never reaches one between sweeps.
    if (it->second.expires_ms <= now) {
        close(it);
        return nullptr;
    }
    return &it->second;
}

void TurnEngine::close(std::map<FiveTuple, Allocation>::iterator it) {
    auto user = per_user_.find(it->second.username);
    // A missing key or a count reaching 0 removes the entry, so both maps hold only users and
    // members with live allocations.
    if (user != per_user_.end() && --user->second <= 0) per_user_.erase(user);
    auto member = per_member_.find(it->second.member);
    if (member != per_member_.end() && --member->second <= 0) per_member_.erase(member);
    allocations_.erase(it);  // closes the relay socket, which frees its port
    // A relaxed store is enough because allocations() on other threads reads only this count and
    // nothing published alongside it.
    allocation_count_.store(allocations_.size(), std::memory_order_relaxed);
}

void TurnEngine::close_replaced() {
    const std::vector<std::string> names = credentials_.take_replaced();
    if (names.empty()) return;
    const std::unordered_set<std::string> replaced(names.begin(), names.end());
    size_t closed = 0;
    for (auto it = allocations_.begin(); it != allocations_.end();) {
        auto next = std::next(it);
        if (replaced.contains(it->second.username)) {
            close(it);
            ++closed;
        }
        it = next;
    }
    if (closed > 0) std::fprintf(stderr, "[P2P] Closed %zu TURN allocations of replaced credentials\n", closed);
}

bool TurnEngine::open_relay(UdpSocket& s, bool even) {
    const uint32_t lo = settings_.relay_port_min;
    const uint32_t hi = settings_.relay_port_max;
    if (lo == 0 && hi == 0) {
        // Any port: the kernel picks; a few tries find an even one.
        for (int tries = 0; tries < 32; ++tries) {
            if (!s.bind(0, false)) return false;
            if (!even || s.local_port() % 2 == 0) return true;
            s.close();
        }
        return false;
    }
    if (lo > hi) return false;
    // Computed in 32 bits: with lo 0 and hi 65535 the span is 65536, which 16 bits cannot hold.
    const uint32_t span = hi - lo + 1;
    uint32_t start = 0;
    crypto::random_bytes(reinterpret_cast<uint8_t*>(&start), sizeof start);
    for (uint32_t i = 0; i < span; ++i) {
        // Example: lo 50000, hi 50009 and start 17 give span 10, so the tries run 50007, 50008,
        // 50009, then wrap to 50000.
        const uint32_t port = lo + (start + i) % span;
        // Port 0 can come up only when lo is 0, and binding it would let the kernel choose outside
        // the range.
        if (port == 0 || (even && port % 2 != 0)) continue;
        if (s.bind(static_cast<uint16_t>(port), false)) return true;
    }
    return false;
}

}  // namespace orvane::server
