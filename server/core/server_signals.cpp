/*
 * Installs one handler for SIGINT and SIGTERM that prints a fixed line with write and sets the
 * lock-free atomic g_stop_signal. The handler does nothing else.
 */
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "server/core/orvane_server.h"

namespace orvane::server {

static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

std::atomic<bool> g_stop_signal{false};

void signal_handler(int) {
    static constexpr char LINE[] = "\nReceived shutdown signal\n";
    // errno is saved and restored so the interrupted code never sees an error left by write.
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, LINE, sizeof LINE - 1);
    g_stop_signal.store(true);
    errno = saved;
}

void install_signal_handlers() {
    struct sigaction sa {};
    sa.sa_handler = signal_handler;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART resumes system calls the signal interrupted instead of failing them with EINTR.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace orvane::server
