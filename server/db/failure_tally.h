// A failure that can repeat every main-loop pass (a commit on a full disk),
// told once per interval: the first at once with its reason, the rest as a
// count when the interval is over. Main thread only.
#pragma once

#include <cstdint>
#include <string>

namespace orvane::server {

class FailureTally {
public:
    static constexpr int64_t INTERVAL_MS = 10000;

    // `what` starts every line ("[DB] Commit failed, ...").
    explicit FailureTally(std::string what) : what_(std::move(what)) {}

    // One more failure at `now_ms` (steady clock); prints when a line is due.
    void failed(const char* reason, int64_t now_ms);
    // Closes an interval that is over (prints its count, if any).
    void tick(int64_t now_ms);
    // Failures since the last line, not yet told.
    uint64_t untold() const { return untold_; }

private:
    std::string what_;
    bool open_ = false;  // an interval began with a line
    int64_t start_ms_ = 0;
    uint64_t untold_ = 0;
};

}  // namespace orvane::server
