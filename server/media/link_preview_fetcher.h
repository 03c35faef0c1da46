// Fetches link previews on worker threads: at most 32 waiting jobs, a member
// holding at most 2 waiting or running, taken by the workers round-robin by
// member with at most one of a member's fetches running at a time, so one
// member's slow pages never hold every worker; and a list of finished
// results that the main loop drains.
//
// Thread rules: `submit` and `drain` are for the main thread; the workers
// only fetch (page_metadata.h) and never touch sessions or the database.
// One mutex guards the queues and the finished list and is never held during
// a fetch or a callback. The stop flag is also the cancel flag of every
// fetch in progress, so destruction (stop, wake, join) ends within a read's
// check; waiting jobs and undrained results are then dropped unanswered.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "common/mutex.h"
#include "common/protocol/soundboard_records.h"
#include "server/media/page_metadata.h"

namespace orvane::server {

class LinkPreviewFetcher {
public:
    static constexpr size_t MAX_WAITING = 32;
    static constexpr size_t MAX_PER_MEMBER = 2;  // waiting or running

    struct Job {
        uint32_t session_id = 0;
        uint32_t user_id = 0;     // the member the per-member share counts
        uint64_t message_id = 0;
        uint32_t channel_id = 0;
        LinkPreviewData data;     // `url` set; a cache hit also fills the texts
        bool cached_ok = false;   // the answer's `ok` unless the page is fetched
        bool from_cache = false;  // the page is not fetched again
    };

    struct Done {
        uint32_t session_id = 0;
        LinkPreviewResponse response;
        bool store = false;  // a fresh successful fetch: goes into the cache
    };

    // Starts `worker_count` workers (none for 0 or less). `on_finished` runs on
    // a worker after each result is listed (outside the lock) so the main loop
    // wakes; cheap, never throws, may be empty.
    LinkPreviewFetcher(int worker_count, link_preview::FetchSettings settings,
                       std::function<void()> on_finished = {});
    ~LinkPreviewFetcher();
    LinkPreviewFetcher(const LinkPreviewFetcher&) = delete;
    LinkPreviewFetcher& operator=(const LinkPreviewFetcher&) = delete;

    // False when MAX_WAITING jobs already wait (running ones do not count) or
    // the job's member already holds MAX_PER_MEMBER jobs.
    bool submit(Job job);
    // Calls `on_done` for every result finished so far, oldest first, without
    // the lock held.
    void drain(const std::function<void(Done&)>& on_done);
    size_t worker_count() const { return workers_.size(); }

private:
    struct Member {
        std::deque<Job> waiting;
        bool running = false;
    };

    void worker();
    Done run(Job& job) const;
    // The next member in `turn_` whose fetch may start; turn_.end() if none.
    std::deque<uint32_t>::iterator next_turn() REQUIRES(mutex_);

    const link_preview::FetchSettings settings_;
    const std::function<void()> on_finished_;
    std::atomic<bool> stop_{false};
    Mutex mutex_;
    CondVar wake_;
    // Members with a job waiting or running, and those with one waiting in
    // the order their turns come.
    std::map<uint32_t, Member> members_ GUARDED_BY(mutex_);
    std::deque<uint32_t> turn_ GUARDED_BY(mutex_);
    size_t waiting_ GUARDED_BY(mutex_) = 0;
    std::vector<Done> done_ GUARDED_BY(mutex_);
    std::vector<std::thread> workers_;
};

}  // namespace orvane::server
