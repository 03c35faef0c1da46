/*
 * Two visitor scenarios that never log in. visitor_drops opens plain TCP connections at an even
 * pace from a rotating set of loopback addresses, closes each one at once, and then reports what
 * the server logged. visitor_flood holds many idle TLS connections from FLOOD_THREADS threads,
 * each reopening its own slots as the server closes them, while fresh members try one login each.
 * Both measure the log only from the size it had before begin(), so earlier lines don't count.
 */
#include "bench/pressure_visitor_flood.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace orvane::bench {

namespace {

// Slot i uses address(30, i / 5), so 12 slots share 3 addresses; the report rounds the address
// count up the same way.
constexpr int SLOTS_PER_ADDRESS = 5;
constexpr int FLOOD_THREADS = 16;
// At most this many login tries, fewer once max_seconds runs out.
constexpr int NEWCOMERS = 45;

// Shared by every flood thread, hence atomic.
struct Counts {
    std::atomic<uint64_t> connects{0};    // attempts
    std::atomic<uint64_t> handshakes{0};  // finished, greeting or not
    std::atomic<uint64_t> closed{0};      // by the server after the handshake
};

// One flood connection: idle after its handshake, reopened once closed.
struct Slot {
    uint32_t source = 0;
    int fd = -1;
    SSL* ssl = nullptr;

    void close() {
        if (ssl) SSL_free(ssl);
        if (fd >= 0) ::close(fd);
        ssl = nullptr;
        fd = -1;
    }
    bool open(SSL_CTX* ctx, uint16_t port) {
        fd = connect_from(source, port, 1);  // connect and handshake give up after a second
        if (fd < 0) return false;
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        // A failed handshake leaves fd and ssl set; the caller's close() releases them.
        return SSL_connect(ssl) == 1;
    }
};

// Each thread repeats two steps: it reopens each closed slot, then polls the open ones for 20 ms.
// Stop is checked between opens, so ending waits for at most one slot's connect and handshake.
void keep_flooding(std::vector<Slot>& slots, SSL_CTX* ctx, uint16_t port, const std::atomic<bool>& stop, Counts& n) {
    std::vector<pollfd> fds;
    std::vector<Slot*> open;
    uint8_t sink[4096];
    while (!stop) {
        for (Slot& s : slots) {
            if (stop) break;
            if (s.fd >= 0) continue;
            ++n.connects;
            if (s.open(ctx, port)) ++n.handshakes;
            else s.close();
        }
        fds.clear();
        open.clear();
        for (Slot& s : slots)
            if (s.fd >= 0) {
                fds.push_back({s.fd, POLLIN, 0});
                open.push_back(&s);
            }
        // With no open slot or nothing readable, the loop goes back to reopening.
        if (fds.empty() || ::poll(fds.data(), fds.size(), 20) <= 0) continue;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            // The greeting is read raw and thrown away: the slot never speaks again.
            const ssize_t got = ::recv(fds[i].fd, sink, sizeof sink, MSG_DONTWAIT);
            // Data or a transient error keeps the slot. A zero return (orderly close) or any other
            // error counts as closed by the server.
            if (got > 0 || (got < 0 && (errno == EAGAIN || errno == EINTR))) continue;
            // open and fds were filled together, so index i names the same slot in both.
            open[i]->close();
            ++n.closed;
        }
    }
    for (Slot& s : slots) s.close();
}

// Lines of the server's log from byte `from` on that contain `text`.
long lines_with(const std::string& log, size_t from, const std::string& text) {
    // A `from` past the log's end leaves an empty tail and a count of zero.
    std::istringstream in(log.substr(std::min(from, log.size())));
    long n = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

long newlines_from(const std::string& log, size_t from) {
    const auto begin = log.begin() + static_cast<std::ptrdiff_t>(std::min(from, log.size()));
    return static_cast<long>(std::count(begin, log.end(), '\n'));
}

}  // namespace

void visitor_drops(Arena& a, int visitors, int addresses, int seconds) {
    const size_t log_from = a.server().log_text().size();
    a.begin();
    const auto t0 = Clock::now();
    // The visitors are spread evenly over `seconds`: 1000 visitors in 10 s gives a 10 ms gap, with
    // visitor i starting at t0 + 10 ms × i from address i % addresses. The max() keeps zero
    // visitors from dividing by zero.
    const auto gap = std::chrono::microseconds(1000000LL * seconds / std::max(visitors, 1));
    int opened = 0;
    for (int i = 0; i < visitors; ++i) {
        std::this_thread::sleep_until(t0 + gap * i);
        // A plain TCP connect with no TLS, closed at once, so the server sees a visitor that never
        // handshakes.
        const int fd = connect_from(address(0, i % addresses), a.server().port(), 1);
        if (fd < 0) continue;
        ++opened;
        ::close(fd);
    }
    const double took = ms_since(t0) / 1000;
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the last ones are taken
    const std::string log = a.server().log_text();
    std::printf("%-23s %d of %d opened and closed from %d addresses in %.1f s\n", "visitors", opened, visitors,
                addresses, took);
    std::printf("%-23s %ld lines, %zu bytes; %ld \"Handshake failed\", %ld \"disconnected\" lines\n", "server log",
                newlines_from(log, log_from), log.size() - std::min(log_from, log.size()),
                lines_with(log, log_from, "Handshake failed"), lines_with(log, log_from, "disconnected"));
    // Prints every server summary line containing "New connections:" that was logged since the
    // start.
    std::istringstream in(log.substr(std::min(log_from, log.size())));
    for (std::string line; std::getline(in, line);)
        if (line.find("New connections:") != std::string::npos) std::printf("%-23s %s\n", "summary", line.c_str());
    a.end(nullptr);
}

void visitor_flood(Arena& a, SSL_CTX* ctx, int slots, int max_seconds) {
    // Slots are dealt round-robin to the 16 crews, and each crew belongs to one thread.
    std::vector<std::vector<Slot>> crews(FLOOD_THREADS);
    for (int i = 0; i < slots; ++i)
        crews[static_cast<size_t>(i % FLOOD_THREADS)].push_back(Slot{address(30, i / SLOTS_PER_ADDRESS)});
    const size_t log_from = a.server().log_text().size();
    a.begin();
    std::atomic<bool> stop{false};
    Counts n;
    std::vector<std::thread> threads;
    for (auto& crew : crews)
        threads.emplace_back([&, c = &crew] { keep_flooding(*c, ctx, a.server().port(), stop, n); });
    const auto t0 = Clock::now();
    // The table fills and its first visitors pass their grace before anyone new comes.
    std::this_thread::sleep_for(std::chrono::seconds(6));
    int ok = 0, tried = 0;
    std::vector<double> login_ms;
    // Ends after NEWCOMERS tries or once max_seconds has passed since the flood started, the
    // 6-second fill included.
    for (; tried < NEWCOMERS && ms_since(t0) < max_seconds * 1000.0; ++tried) {
        const auto t = Clock::now();
        Client c(ctx);
        // One try each, as a member opening the program would make.
        if (c.open(a.server().port(), address(31, tried)) && log_in(c, member_name(tried))) {
            ++ok;
            login_ms.push_back(ms_since(t));
        }
        // Each client is shut down, and its destructor frees it at the end of the iteration; the
        // 300 ms pause spaces out the tries.
        c.shut();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const double seconds = ms_since(t0) / 1000;
    // Stop is set before the join; each thread closes its slots on the way out.
    stop = true;
    for (auto& t : threads) t.join();
    // Sorting makes the middle element the median (the upper one for an even count) and the last
    // element the slowest.
    std::sort(login_ms.begin(), login_ms.end());
    const std::string log = a.server().log_text();
    std::printf("%-23s %d idle TLS connections from %d addresses for %.1f s: %llu connects, %llu handshakes, "
                "%llu closed by the server\n",
                "flood", slots, (slots + SLOTS_PER_ADDRESS - 1) / SLOTS_PER_ADDRESS, seconds,
                static_cast<unsigned long long>(n.connects.load()), static_cast<unsigned long long>(n.handshakes.load()),
                static_cast<unsigned long long>(n.closed.load()));
    std::printf("%-23s %d of %d logged in on their one try (median %.0f ms, slowest %.0f ms)\n", "fresh logins", ok,
                tried, login_ms.empty() ? 0.0 : login_ms[login_ms.size() / 2], login_ms.empty() ? 0.0 : login_ms.back());
    std::printf("%-23s %zu bytes; %ld \"New connection\" lines, %ld \"Max connections reached\" lines\n", "server log",
                log.size() - std::min(log_from, log.size()), lines_with(log, log_from, "New connection"),
                lines_with(log, log_from, "Max connections reached"));
    a.end(nullptr);
}

}  // namespace orvane::bench
