// Gives the heap's free pages back to the system once a burst of traffic has
// ended. glibc keeps memory freed in the middle of its heap; after a storm of
// logins (thousands of queued lists, all freed again) that is most of the
// process. malloc_trim walks the whole heap, so it runs once per burst: on
// the first calm window after a busy one.
//
// Main thread only (the connection manager's poll).
#pragma once

#include <cstdint>

namespace orvane::server {

class HeapTrim {
public:
    static constexpr int64_t WINDOW_MS = 250;
    // Bytes in and out of all connections in one window.
    static constexpr uint64_t BURST_BYTES = 256 * 1024;
    static constexpr uint64_t CALM_BYTES = 64 * 1024;

    // Called between passes with monotonic ms and the bytes moved since the
    // start; true when the heap should be trimmed now.
    bool after_pass(int64_t now_ms, uint64_t bytes_moved);

private:
    bool started_ = false;
    bool burst_ = false;
    int64_t window_start_ms_ = 0;
    uint64_t window_start_bytes_ = 0;
};

// malloc_trim(0) where the allocator has it; nothing elsewhere.
void trim_heap();

}  // namespace orvane::server
