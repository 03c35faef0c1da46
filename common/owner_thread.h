// The guard of state that only one thread may touch (in the server, the main
// loop's). It takes no lock: a component calls check() at its entry points,
// and in a checking build a call from any thread but the owner aborts with the
// component's name. The first thread to check becomes the owner; release()
// hands the state on (for instance from a set-up thread to the loop).
//
// Checking builds: debug (no NDEBUG) and any build that defines
// ORVANE_OWNER_CHECKS (the sanitizer build that runs the tests). Elsewhere
// check() is empty.
#pragma once

#include <atomic>
#include <thread>

#if !defined(NDEBUG) || defined(ORVANE_OWNER_CHECKS)
#define ORVANE_OWNER_CHECKS_ON 1
#else
#define ORVANE_OWNER_CHECKS_ON 0
#endif

namespace orvane {

class OwnerThread {
public:
    // `what` names the state in the abort message; a string literal.
    explicit OwnerThread(const char* what) noexcept : what_(what) {}
    OwnerThread(const OwnerThread&) = delete;
    OwnerThread& operator=(const OwnerThread&) = delete;

    void check() const noexcept {
#if ORVANE_OWNER_CHECKS_ON
        if (!is_owner()) fail();
#endif
    }

    // True when the caller is the owner; the first caller becomes it.
    bool is_owner() const noexcept;
    // Forgets the owner: the next thread to check becomes it.
    void release() noexcept { owner_.store(std::thread::id{}, std::memory_order_release); }

private:
    [[noreturn]] void fail() const noexcept;

    const char* what_;
    mutable std::atomic<std::thread::id> owner_{};
};

}  // namespace orvane
