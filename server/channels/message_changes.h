// The rules of changing a posted channel message that stand alone from the
// handlers (message_change_handlers.cpp).
#pragma once

#include <cstdint>

namespace orvane::server::channels {

// Whether an edit at `now_ms` of a message posted at `posted_ms` falls in a
// window of `window_sec` seconds; the window's last millisecond still counts,
// and 0 or less means no limit.
constexpr bool within_edit_window(int64_t posted_ms, int64_t now_ms, int32_t window_sec) {
    if (window_sec <= 0) return true;
    return now_ms - posted_ms <= int64_t{window_sec} * 1000;
}

}  // namespace orvane::server::channels
