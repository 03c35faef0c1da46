// The accept side's two small memories: how many connections each IPv4
// address opened in the current second, and which kinds of event have been
// logged in the current interval. A burst of refused connections then costs
// one log line per kind and interval plus a count, not one line each; a
// burst of accepted ones the first ACCEPT_LINES_PER_INTERVAL lines, and while
// it lasts (the interval before had more) only the count. Connections whose
// TLS handshake failed print nothing of their own: the accepted connections'
// summary carries their count.
// Main thread only; times are steady-clock milliseconds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace orvane::server {

class AcceptGate {
public:
    static constexpr int64_t LOG_INTERVAL_MS = 10000;

    static constexpr uint32_t ACCEPT_LINES_PER_INTERVAL = 20;

    enum class Event : uint8_t { AcceptRate, PerAddress, TableFull, VisitorDropped, HandshakeTimeout, Accepted };

    // Counts one new connection from `addr`; false when the address has
    // already opened `per_second` in the current second.
    bool allow(uint32_t addr, uint32_t per_second, int64_t now);
    // True for the first event of its kind in the current interval (the
    // caller prints its line); later ones are only counted.
    bool first_in_interval(Event e, int64_t now) { return line_due(e, 1, now); }
    // Counts one accepted connection; true when the caller prints its line.
    bool accepted_line_due(int64_t now) { return line_due(Event::Accepted, ACCEPT_LINES_PER_INTERVAL, now); }
    // Counts one connection whose TLS handshake failed, for the accepted
    // connections' summary.
    void count_failed_handshake(int64_t now);
    // Failed handshakes counted in the open interval.
    uint32_t failed_handshakes() const { return log_[static_cast<size_t>(Event::Accepted)].failed_handshakes; }
    // Prints the counts of intervals that have ended and forgets addresses
    // whose second is over. Cheap enough to call every pass.
    void tick(int64_t now);

    size_t tracked_addresses() const { return windows_.size(); }

private:
    struct Window {
        int64_t start = 0;
        uint32_t count = 0;
    };
    struct LogState {
        int64_t start = 0;
        bool logged = false;  // an interval is open
        uint32_t printed = 0;
        uint32_t suppressed = 0;
        bool flood = false;  // the last interval went over its lines: print none
        uint32_t failed_handshakes = 0;  // Accepted only
    };
    static constexpr size_t kEvents = 6;

    bool line_due(Event e, uint32_t lines, int64_t now);
    // Closes the kind's interval when it is over and opens one when none is.
    LogState& open_interval(size_t i, int64_t now);
    void close_interval(size_t i, int64_t now);

    std::unordered_map<uint32_t, Window> windows_;
    int64_t last_prune_ = 0;
    std::array<LogState, kEvents> log_{};
};

}  // namespace orvane::server
