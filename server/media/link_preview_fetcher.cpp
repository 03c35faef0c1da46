#include "server/media/link_preview_fetcher.h"

#include <utility>

namespace orvane::server {

LinkPreviewFetcher::LinkPreviewFetcher(int worker_count, std::function<void()> on_finished)
    : on_finished_(std::move(on_finished)) {
    for (int i = 0; i < worker_count; ++i) workers_.emplace_back([this] { worker_loop(); });
}

LinkPreviewFetcher::~LinkPreviewFetcher() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
}

std::vector<LinkPreviewFetcher::Result> LinkPreviewFetcher::take_finished() {
    std::lock_guard lock(mutex_);
    std::vector<Result> out;
    out.swap(finished_);
    return out;
}

void LinkPreviewFetcher::worker_loop() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        Request request = std::move(queue_.front());
        queue_.pop_front();
        // The page fetch itself comes with the link-preview requests; until
        // then a request finishes without a preview.
        finished_.push_back(Result{request.session_id, std::move(request.url), false});
        if (on_finished_) {
            lock.unlock();
            on_finished_();
            lock.lock();
        }
    }
}

}  // namespace orvane::server
