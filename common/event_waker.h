// Wakes a thread sleeping in poll(2) from any other thread: an eventfd that
// becomes readable on `notify` and is emptied by `clear`.
//
// Thread rules: `notify` may be called from any thread at any time while the
// object lives; `fd` and `clear` belong to the thread that polls.
#pragma once

namespace orvane {

class EventWaker {
public:
    EventWaker();
    ~EventWaker();
    EventWaker(const EventWaker&) = delete;
    EventWaker& operator=(const EventWaker&) = delete;

    // -1 when the eventfd could not be made (the poller then only times out).
    int fd() const { return fd_; }
    void notify() noexcept;
    // Call before taking the work that notifications announced, so a
    // notification that arrives during that work wakes the next wait.
    void clear() noexcept;

private:
    int fd_ = -1;
};

}  // namespace orvane
