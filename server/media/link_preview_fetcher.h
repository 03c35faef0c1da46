// Fetches link previews on worker threads. Requests wait in a bounded queue;
// finished results wait until the main loop takes them.
//
// Thread rules: the constructor starts the workers and the destructor stops
// and joins them (a fetch in progress finishes first). `take_finished` is for
// the main thread; the queues are guarded by one mutex.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::server {

class LinkPreviewFetcher {
public:
    static constexpr size_t MAX_QUEUED = 32;

    struct Request {
        uint32_t session_id = 0;
        std::string url;
    };

    struct Result {
        uint32_t session_id = 0;
        std::string url;
        bool ok = false;
    };

    // `on_finished` runs on the worker after each result is queued (outside
    // the lock) so the main loop can wake; cheap, never throws, may be empty.
    explicit LinkPreviewFetcher(int worker_count, std::function<void()> on_finished = {});
    ~LinkPreviewFetcher();
    LinkPreviewFetcher(const LinkPreviewFetcher&) = delete;
    LinkPreviewFetcher& operator=(const LinkPreviewFetcher&) = delete;

    // Every result finished so far, oldest first; the list is left empty.
    std::vector<Result> take_finished();
    size_t worker_count() const { return workers_.size(); }

private:
    void worker_loop();

    const std::function<void()> on_finished_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::deque<Request> queue_;
    std::vector<Result> finished_;
    std::vector<std::thread> workers_;
};

}  // namespace orvane::server
