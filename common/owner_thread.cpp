/*
 * Ownership is decided by one atomic compare-exchange, and a check from any thread but the owner
 * ends the process.
 */
#include "common/owner_thread.h"

#include <cstdio>
#include <cstdlib>

namespace orvane {

bool OwnerThread::is_owner() const noexcept {
    const std::thread::id me = std::this_thread::get_id();
    std::thread::id expected{};
    // An unset owner becomes the caller; otherwise `expected` receives the current owner, which is
    // then compared with the caller.
    if (owner_.compare_exchange_strong(expected, me, std::memory_order_acq_rel)) return true;
    return expected == me;
}

void OwnerThread::fail() const noexcept {
    std::fprintf(stderr, "[Threads] %s touched from a thread that does not own it\n", what_);
    std::abort();
}

}  // namespace orvane
