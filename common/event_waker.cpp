/*
 * Wraps a non-blocking eventfd whose counter notify raises and clear drains, so a poller sees it
 * readable between the two calls. Every call does nothing when creation failed.
 */
#include "common/event_waker.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace orvane {

EventWaker::EventWaker() {
    fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd_ < 0) std::fprintf(stderr, "[Server] eventfd failed: %s; finished work waits for the poll time-out\n",
                              std::strerror(errno));
}

EventWaker::~EventWaker() {
    if (fd_ >= 0) ::close(fd_);
}

void EventWaker::notify() noexcept {
    if (fd_ < 0) return;
    const uint64_t one = 1;
    // EAGAIN only when the counter is saturated, which still reads as readable.
    while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void EventWaker::clear() noexcept {
    if (fd_ < 0) return;
    uint64_t count = 0;
    // One read returns and zeroes the whole counter; when it is already zero the non-blocking read
    // fails with EAGAIN and the loop ends.
    while (::read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

}  // namespace orvane
