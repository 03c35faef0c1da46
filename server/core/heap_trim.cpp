/*
 * Watches traffic in 250 ms windows and asks for one trim when a busy window is followed by a calm
 * one.
 */
#include "server/core/heap_trim.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orvane::server {

bool HeapTrim::after_pass(int64_t now_ms, uint64_t bytes_moved) {
    if (!started_) {
        started_ = true;
        window_start_ms_ = now_ms;
        window_start_bytes_ = bytes_moved;
        return false;
    }
    if (now_ms - window_start_ms_ < WINDOW_MS) return false;
    const uint64_t moved = bytes_moved - window_start_bytes_;
    window_start_ms_ = now_ms;
    window_start_bytes_ = bytes_moved;
    // For example, 300 KiB in one window sets burst_. A 100 KiB window leaves it waiting, and a 10
    // KiB window returns true once.
    if (moved >= BURST_BYTES) {
        burst_ = true;
        return false;
    }
    if (!burst_ || moved >= CALM_BYTES) return false;
    burst_ = false;
    return true;
}

void trim_heap() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace orvane::server
