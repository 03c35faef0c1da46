#include "common/clock.h"

#include <chrono>
#include <utility>

namespace orvane {

int64_t now_ms() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return ns.count() / 1000000;
}

int64_t steady_ms() {
    using namespace std::chrono;
    // The steady clock is read first, so a reading is never behind the wall
    // clock it started from.
    static const std::pair<steady_clock::time_point, system_clock::duration> anchor = [] {
        const steady_clock::time_point steady = steady_clock::now();
        return std::pair{steady, system_clock::now().time_since_epoch()};
    }();
    const nanoseconds since_epoch =
        duration_cast<nanoseconds>(anchor.second) + duration_cast<nanoseconds>(steady_clock::now() - anchor.first);
    return since_epoch.count() / 1000000;
}

}  // namespace orvane
