/*
 * Limits failure logging: failed() prints the first failure and opens an interval, and later
 * failures are only counted until tick() reports them.
 */
#include "server/db/failure_tally.h"

#include <cstdio>

namespace orvane::server {

void FailureTally::failed(const char* reason, int64_t now_ms) {
    // Ticking first closes an interval that is over, so this failure starts a new one and is
    // printed with its reason.
    tick(now_ms);
    if (open_) {
        ++untold_;
        return;
    }
    std::fprintf(stderr, "%s: %s\n", what_.c_str(), reason);
    open_ = true;
    start_ms_ = now_ms;
}

void FailureTally::tick(int64_t now_ms) {
    if (!open_ || now_ms - start_ms_ < INTERVAL_MS) return;
    if (untold_ > 0)
        std::fprintf(stderr, "%s: %llu more in the last %lld s\n", what_.c_str(),
                     static_cast<unsigned long long>(untold_), static_cast<long long>((now_ms - start_ms_) / 1000));
    open_ = false;
    untold_ = 0;
}

}  // namespace orvane::server
