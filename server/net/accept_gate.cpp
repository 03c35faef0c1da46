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
};
static_assert(std::size(kEventNames) == 5);

}  // namespace

bool AcceptGate::allow(uint32_t addr, uint32_t per_second, int64_t now) {
    Window& w = windows_[addr];
    if (w.count == 0 || now - w.start >= kWindowMs) w = {now, 0};
    if (w.count >= per_second) return false;
    ++w.count;
    return true;
}

bool AcceptGate::first_in_interval(Event e, int64_t now) {
    const size_t i = static_cast<size_t>(e);
    LogState& s = log_[i];
    if (s.logged && now - s.start >= LOG_INTERVAL_MS) close_interval(i, now);
    if (!s.logged) {
        s = {now, true, 0};
        return true;
    }
    ++s.suppressed;
    return false;
}

void AcceptGate::close_interval(size_t i, int64_t now) {
    LogState& s = log_[i];
    if (s.suppressed > 0)
        std::fprintf(stderr, "[Server] %s: %u more in the last %lld s\n", kEventNames[i], s.suppressed,
                     static_cast<long long>((now - s.start) / 1000));
    s = {};
}

void AcceptGate::tick(int64_t now) {
    for (size_t i = 0; i < kEvents; ++i)
        if (log_[i].logged && now - log_[i].start >= LOG_INTERVAL_MS) close_interval(i, now);
    if (now - last_prune_ < kWindowMs) return;
    last_prune_ = now;
    std::erase_if(windows_, [now](const auto& entry) { return now - entry.second.start >= kWindowMs; });
}

}  // namespace orvane::server
