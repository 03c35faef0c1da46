// The two clocks. Wall-clock time is the unit of every stored time unless a
// column says otherwise, and of every time sent to a client; it can step.
// Timers, time-outs and delays run on steady_ms, which never does.
#pragma once

#include <cstdint>

namespace orvane {

// Milliseconds since the Unix epoch (system clock), truncated toward zero.
int64_t now_ms();

// Milliseconds of a monotonic clock (std::chrono::steady_clock): never goes
// back, and a change of the wall clock does not move it. Counted from the
// wall clock at the process's first reading, so a timer that starts at 0 is
// long due at once. Compare it only with other steady_ms readings: it reads
// like a timestamp but drifts from the wall clock each time that is set.
int64_t steady_ms();

}  // namespace orvane
