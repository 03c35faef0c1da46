#include "common/clock.h"

#include <chrono>

namespace orvane {

int64_t now_ms() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return ns.count() / 1000000;
}

}  // namespace orvane
