#include "server/media/link_preview_fetcher.h"

#include <utility>

namespace orvane::server {

LinkPreviewFetcher::LinkPreviewFetcher(int worker_count, link_preview::FetchSettings settings,
                                       std::function<void()> on_finished)
    : settings_(std::move(settings)), on_finished_(std::move(on_finished)) {
    for (int i = 0; i < worker_count; ++i) workers_.emplace_back([this] { worker(); });
}

LinkPreviewFetcher::~LinkPreviewFetcher() {
    {
        // Set under the lock so no worker misses the wake between its check
        // and its wait.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
}

bool LinkPreviewFetcher::submit(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (queue_.size() >= MAX_WAITING) return false;
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

void LinkPreviewFetcher::drain(const std::function<void(Done&)>& on_done) {
    std::vector<Done> finished;
    {
        std::lock_guard lock(mutex_);
        finished.swap(done_);
    }
    for (Done& d : finished) on_done(d);
}

LinkPreviewFetcher::Done LinkPreviewFetcher::run(Job& job) const {
    Done done;
    done.session_id = job.session_id;
    done.response.message_id = job.message_id;
    done.response.channel_id = job.channel_id;
    done.response.ok = job.cached_ok;
    done.response.preview = std::move(job.data);
    LinkPreviewData& data = done.response.preview;
    if (!job.from_cache) {
        link_preview::FetchResult fetched = link_preview::fetch_metadata(data.url, stop_, settings_);
        done.response.ok = fetched.ok;
        if (fetched.ok) {
            // The requested URL stays the key, whatever the fetch set.
            fetched.data.url = std::move(data.url);
            data = std::move(fetched.data);
            done.store = true;
        }
    }
    if (done.response.ok && !data.image_url.empty())
        data.image_data = link_preview::fetch_image(data.image_url, stop_, settings_.contact_url);
    return done;
}

void LinkPreviewFetcher::worker() {
    while (true) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stop_.load() || !queue_.empty(); });
            if (stop_) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        Done done = run(job);
        {
            std::lock_guard lock(mutex_);
            done_.push_back(std::move(done));
        }
        if (on_finished_) on_finished_();
    }
}

}  // namespace orvane::server
