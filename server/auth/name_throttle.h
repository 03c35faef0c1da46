// Wrong passwords per account name counted across every address, so that
// spreading guesses over many addresses does not multiply them: once an
// account has had FREE_FAILURES wrong passwords within WINDOW_MS, each further
// attempt from an address that has not logged in to it waits a delay that
// doubles from FIRST_DELAY_MS up to MAX_DELAY_MS. It is a delay, never a
// refusal, so the owner always gets through.
//
// Only names of existing accounts are kept (callers count failures and
// successes of known accounts only). Memory only; a restart forgets it.
// Threads: main thread only; checked in checking builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/owner_thread.h"

namespace orvane::server {

class NameThrottle {
public:
    static constexpr int64_t WINDOW_MS = 900000;  // 15 minutes
    static constexpr std::size_t FREE_FAILURES = 10;
    static constexpr int64_t FIRST_DELAY_MS = 1000;
    static constexpr int64_t MAX_DELAY_MS = 60000;
    // Addresses remembered per name as having logged in; the oldest goes first.
    static constexpr std::size_t MAX_TRUSTED_ADDRESSES = 16;

    void add_failure(const std::string& name, int64_t now_ms);
    // The address proved it knows the password: it is never slowed for `name`.
    void add_success(const std::string& name, const std::string& address);

    // Milliseconds one more attempt at `name` from `address` must wait (0 =
    // none). A non-zero answer counts as one more slowed attempt, so the next
    // one waits twice as long.
    int64_t next_delay(const std::string& name, const std::string& address, int64_t now_ms);

private:
    struct Entry {
        std::deque<int64_t> failures;  // times of the newest FREE_FAILURES wrong passwords
        int32_t slowed = 0;            // attempts slowed since the count last went over
        std::vector<std::string> addresses;  // have logged in; oldest first
    };
    static bool over_limit(const Entry& e, int64_t now_ms);

    OwnerThread owner_{"name throttle"};
    std::unordered_map<std::string, Entry> names_;
};

}  // namespace orvane::server
