#include "server/net/accept_gate.h"

#include <cstdio>
#include <iterator>

namespace orvane::server {

namespace {

constexpr int64_t kWindowMs = 1000;

// What each event's summary line calls it, in Event order.
constexpr const char* kEventNames[] = {
    "Too many new connections from one address",
    "Too many connections from one address",
    "Max connections reached",
    "Visitor dropped for a new connection",
    "TLS handshake not finished in time",
    "New connections",
};
static_assert(std::size(kEventNames) == 6);

// Lines printed one by one per interval, in Event order.
constexpr uint32_t kLines[] = {1, 1, 1, 1, 1, AcceptGate::ACCEPT_LINES_PER_INTERVAL};

}  // namespace

bool AcceptGate::allow(uint32_t addr, uint32_t per_second, int64_t now) {
    Window& w = windows_[addr];
    if (w.count == 0 || now - w.start >= kWindowMs) w = {now, 0};
    if (w.count >= per_second) return false;
    ++w.count;
    return true;
}

AcceptGate::LogState& AcceptGate::open_interval(size_t i, int64_t now) {
    LogState& s = log_[i];
    if (s.logged && now - s.start >= LOG_INTERVAL_MS) close_interval(i, now);
    // A flood lasts while intervals go over their lines back to back.
    if (!s.logged) s = {now, true, 0, 0, s.flood && now - s.start < LOG_INTERVAL_MS, 0};
    return s;
}

bool AcceptGate::line_due(Event e, uint32_t lines, int64_t now) {
    LogState& s = open_interval(static_cast<size_t>(e), now);
    if (!s.flood && s.printed < lines) {
        ++s.printed;
        return true;
    }
    ++s.suppressed;
    return false;
}

void AcceptGate::count_failed_handshake(int64_t now) {
    ++open_interval(static_cast<size_t>(Event::Accepted), now).failed_handshakes;
}

void AcceptGate::close_interval(size_t i, int64_t now) {
    LogState& s = log_[i];
    if (s.suppressed > 0 || s.failed_handshakes > 0) {
        char failed[48] = "";
        if (s.failed_handshakes > 0)
            std::snprintf(failed, sizeof failed, "; failed TLS handshakes: %u", s.failed_handshakes);
        std::fprintf(stderr, "[Server] %s: %u more in the last %lld s%s\n", kEventNames[i], s.suppressed,
                     static_cast<long long>((now - s.start) / 1000), failed);
    }
    // Kinds of one line per interval print their first one again each time.
    const bool flood = kLines[i] > 1 && s.printed + s.suppressed > kLines[i];
    s = {};
    s.start = now;  // when it closed
    s.flood = flood;
}

void AcceptGate::tick(int64_t now) {
    for (size_t i = 0; i < kEvents; ++i)
        if (log_[i].logged && now - log_[i].start >= LOG_INTERVAL_MS) close_interval(i, now);
    if (now - last_prune_ < kWindowMs) return;
    last_prune_ = now;
    std::erase_if(windows_, [now](const auto& entry) { return now - entry.second.start >= kWindowMs; });
}

}  // namespace orvane::server
