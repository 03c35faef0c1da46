#include "server/auth/name_throttle.h"

#include <algorithm>

namespace orvane::server {

bool NameThrottle::over_limit(const Entry& e, int64_t now_ms) {
    return e.failures.size() >= FREE_FAILURES && now_ms - e.failures.front() < WINDOW_MS;
}

void NameThrottle::add_failure(const std::string& name, int64_t now_ms) {
    owner_.check();
    Entry& e = names_[name];
    e.failures.push_back(now_ms);
    if (e.failures.size() > FREE_FAILURES) e.failures.pop_front();
}

void NameThrottle::add_success(const std::string& name, const std::string& address) {
    owner_.check();
    std::vector<std::string>& known = names_[name].addresses;
    std::erase(known, address);
    if (known.size() >= MAX_TRUSTED_ADDRESSES) known.erase(known.begin());
    known.push_back(address);
}

int64_t NameThrottle::next_delay(const std::string& name, const std::string& address, int64_t now_ms) {
    owner_.check();
    auto it = names_.find(name);
    if (it == names_.end()) return 0;
    Entry& e = it->second;
    if (!over_limit(e, now_ms)) {
        // Under the limit (never reached, or the window has passed): the
        // doubling starts over next time.
        e.slowed = 0;
        if (!e.failures.empty() && now_ms - e.failures.back() >= WINDOW_MS) e.failures.clear();
        if (e.failures.empty() && e.addresses.empty()) names_.erase(it);
        return 0;
    }
    if (std::ranges::find(e.addresses, address) != e.addresses.end()) return 0;
    // 1 s, 2 s, 4 s ... held at the cap; the shift stops growing once past it.
    const int64_t delay = std::min(MAX_DELAY_MS, FIRST_DELAY_MS << e.slowed);
    if (delay < MAX_DELAY_MS) e.slowed += 1;
    return delay;
}

}  // namespace orvane::server
