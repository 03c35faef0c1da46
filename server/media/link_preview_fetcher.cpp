/*
 * Runs link-preview jobs on a pool of worker threads fed by a per-member fair queue. `submit`
 * appends a job to its member's `waiting` deque and puts the member at the back of `turn_` when it
 * had none waiting. Each worker takes the first member in `turn_` with nothing running, pops that
 * member's oldest job and fetches outside the lock, then appends the result to `done_` for
 * `drain`. `members_`, `turn_`, `waiting_` and `done_` are shared under `mutex_`, and `stop_` both
 * ends the workers and cancels the fetches in progress.
 */
#include "server/media/link_preview_fetcher.h"

#include <utility>

namespace orvane::server {

LinkPreviewFetcher::LinkPreviewFetcher(int worker_count, link_preview::FetchSettings settings,
                                       std::function<void()> on_finished)
    : settings_(std::move(settings)), on_finished_(std::move(on_finished)) {
    // Threads start only in the body, after every member (`workers_` is declared last) has been
    // built, so a worker never sees a half-made fetcher.
    for (int i = 0; i < worker_count; ++i) workers_.emplace_back([this] { worker(); });
}

LinkPreviewFetcher::~LinkPreviewFetcher() {
    {
        // Set under the lock so no worker misses the wake between its check
        // and its wait.
        MutexLock lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    // Each join waits for the worker's current job; since `stop_` is also the cancel flag, that
    // job's fetch ends at its next check.
    for (auto& t : workers_) t.join();
}

bool LinkPreviewFetcher::submit(Job job) {
    {
        MutexLock lock(mutex_);
        if (waiting_ >= MAX_WAITING) return false;
        Member& member = members_[job.user_id];
        // Example: a member with one job waiting and one running holds 1 + 1 = 2 = MAX_PER_MEMBER,
        // so a third is refused.
        if (member.waiting.size() + (member.running ? 1 : 0) >= MAX_PER_MEMBER) return false;
        // Keeps the rule that a member is in `turn_` exactly when it has a job waiting; a member
        // whose last waiting job was taken was removed there, so it joins again at the back.
        if (member.waiting.empty()) turn_.push_back(job.user_id);
        member.waiting.push_back(std::move(job));
        ++waiting_;
    }
    wake_.notify_one();
    return true;
}

void LinkPreviewFetcher::drain(const std::function<void(Done&)>& on_done) {
    std::vector<Done> finished;
    {
        MutexLock lock(mutex_);
        finished.swap(done_);
    }
    for (Done& d : finished) on_done(d);
}

LinkPreviewFetcher::Done LinkPreviewFetcher::run(Job& job) const {
    Done done;
    done.session_id = job.session_id;
    done.response.message_id = job.message_id;
    done.response.channel_id = job.channel_id;
    // For a cache hit this is the answer's `ok`; a fetch below overwrites it.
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
    // The image is fetched for cache hits too, so every answer carries image bytes whenever there
    // is an image URL.
    if (done.response.ok && !data.image_url.empty())
        data.image_data = link_preview::fetch_image(data.image_url, stop_, settings_.contact_url);
    return done;
}

std::deque<uint32_t>::iterator LinkPreviewFetcher::next_turn() {
    auto it = turn_.begin();
    while (it != turn_.end() && members_[*it].running) ++it;
    return it;
}

void LinkPreviewFetcher::worker() {
    while (true) {
        Job job;
        {
            UniqueLock lock(mutex_);
            while (!stop_ && next_turn() == turn_.end()) wake_.wait(lock);
            if (stop_) return;
            const auto turn = next_turn();
            const uint32_t user = *turn;
            turn_.erase(turn);
            Member& member = members_[user];
            job = std::move(member.waiting.front());
            member.waiting.pop_front();
            member.running = true;
            --waiting_;
            if (!member.waiting.empty()) turn_.push_back(user);  // its next waits for the others
        }
        const uint32_t user = job.user_id;
        Done done = run(job);
        {
            MutexLock lock(mutex_);
            done_.push_back(std::move(done));
            // This thread looks for the next job itself, so the member's next
            // one, now free to start, needs no wake.
            Member& member = members_[user];
            member.running = false;
            // Members with nothing waiting or running are dropped, so `members_` only holds active
            // members; one with jobs waiting is still in `turn_`.
            if (member.waiting.empty()) members_.erase(user);
        }
        if (on_finished_) on_finished_();
    }
}

}  // namespace orvane::server
