// Wall-clock time, the unit of every stored time unless a column says otherwise.
// It can step; durations that must not jump use std::chrono::steady_clock.
#pragma once

#include <cstdint>

namespace orvane {

// Milliseconds since the Unix epoch (system clock), truncated toward zero.
int64_t now_ms();

}  // namespace orvane
