// The accept side's two small memories: how many connections each IPv4
// address opened in the current second, and which kinds of refusal have been
// logged in the current interval. A burst of refused connections then costs
// one log line per kind and interval plus a count, not one line each.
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

    enum class Event : uint8_t { AcceptRate, PerAddress, TableFull, VisitorDropped, HandshakeTimeout };

    // Counts one new connection from `addr`; false when the address has
    // already opened `per_second` in the current second.
    bool allow(uint32_t addr, uint32_t per_second, int64_t now);
    // True for the first event of its kind in the current interval (the
    // caller prints its line); later ones are only counted.
    bool first_in_interval(Event e, int64_t now);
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
        bool logged = false;
        uint32_t suppressed = 0;
    };
    static constexpr size_t kEvents = 5;

    void close_interval(size_t i, int64_t now);

    std::unordered_map<uint32_t, Window> windows_;
    int64_t last_prune_ = 0;
    std::array<LogState, kEvents> log_{};
};

}  // namespace orvane::server
