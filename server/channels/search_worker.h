// Message search off the main loop. A phrase that matches most of a large
// history costs SQLite about a second; on the main loop any member could
// stall every session that long. One thread with its own read-only
// connection runs each search through MessageStore::search; the main loop
// hands the finished replies out.
//
// Jobs submitted are held until release, which the search handler hands
// over after the pass's commit (after_commit, pass_transaction.h), so a
// search never misses what its member saw answered before. A release lost
// with a rolled-back pass leaves its jobs held until the next one.
// At most MAX_WAITING jobs wait (held or queued, not the running one).
//
// Thread rules: submit, release and take_results on the main thread,
// run_when_idle on any; the wake callback runs on the search thread after
// each finished job. The destructor stops and joins the thread (a waiting job is dropped): it must
// run before the main connection closes and before whatever `wake` reaches
// goes.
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

#include "common/protocol/channel_records.h"
#include "server/core/server_fwd.h"

namespace orvane::server {

class SearchWorker {
public:
    static constexpr std::size_t MAX_WAITING = 32;

    struct Job {
        uint32_t session_id = 0;
        MessageSearchRequest request;        // the query as received
        std::vector<uint32_t> channel_ids;  // readable channels when request.channel_id is 0
    };
    struct Result {
        uint32_t session_id = 0;
        MessageSearchResponse response;
    };

    SearchWorker(std::string db_path, std::function<void()> wake);
    ~SearchWorker();
    SearchWorker(const SearchWorker&) = delete;
    SearchWorker& operator=(const SearchWorker&) = delete;

    // False when MAX_WAITING jobs already wait: the caller answers.
    bool submit(Job job);
    // Hands the jobs held since the last call to the thread.
    void release();
    // Replies finished since the last call, in the order they finished. A
    // search whose statement could not be prepared has none.
    std::vector<Result> take_results();
    // Any thread: runs `call` on the search thread before its next job, when
    // it holds no snapshot (the log restart, wal_checkpointer.h). Dropped
    // unrun when the worker stops first.
    void run_when_idle(std::function<void()> call);

private:
    void loop();

    std::string path_;
    std::function<void()> wake_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::deque<Job> held_;
    std::deque<Job> queued_;
    std::vector<Result> done_;
    std::vector<std::function<void()>> idle_calls_;
    bool stopping_ = false;
    std::thread thread_;  // last: started once the rest is ready
};

}  // namespace orvane::server

namespace orvane::server::channels {

// Once per pass, after its commit: sends each finished reply to its session
// when still there.
void pump_searches(OrvaneServer& server);

}  // namespace orvane::server::channels
