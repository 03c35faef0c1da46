// Lets one kind of event that a peer can repeat at will print at most one log
// line per interval: the first event of an interval is logged with the count
// of those left unlogged since the previous line. Not thread-safe: one owner,
// one thread. Times are milliseconds from one clock.
#pragma once

#include <cstdint>

namespace orvane::server {

class IntervalLog {
public:
    static constexpr int64_t DEFAULT_INTERVAL_MS = 10000;

    explicit IntervalLog(int64_t interval_ms = DEFAULT_INTERVAL_MS) : interval_ms_(interval_ms) {}

    // Counts one event; true when the caller prints its line, `unlogged` then
    // holding the events counted and not printed since the previous line.
    bool due(int64_t now_ms, uint64_t& unlogged) {
        if (logged_once_ && now_ms - last_logged_ms_ < interval_ms_) {
            ++unlogged_;
            return false;
        }
        logged_once_ = true;
        last_logged_ms_ = now_ms;
        unlogged = unlogged_;
        unlogged_ = 0;
        return true;
    }

private:
    int64_t interval_ms_;
    int64_t last_logged_ms_ = 0;
    uint64_t unlogged_ = 0;
    bool logged_once_ = false;
};

}  // namespace orvane::server
