/*
 * Runs message searches on one background thread that has its own read-only database connection.
 * The main thread submits jobs into `held_`, and `release` moves them to `queued_` and wakes the
 * thread. The loop runs any idle calls, takes one queued job, searches through `MessageStore` and
 * appends the reply to `done_`, calling `wake`. `pump_searches` drains `done_` and replies to the
 * sessions still connected. One mutex guards `held_`, `queued_`, `done_`, `idle_calls_` and
 * `stopping_`, and `work_` wakes the loop.
 */
#include "server/channels/search_worker.h"

#include <cstdio>
#include <utility>

#include "server/channels/message_store.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/db/database.h"
#include "server/net/client_session.h"
#include "server/net/connection_manager.h"

namespace orvane::server {

SearchWorker::SearchWorker(std::string db_path, std::function<void()> wake)
    : path_(std::move(db_path)), wake_(std::move(wake)), thread_([this] { loop(); }) {}

SearchWorker::~SearchWorker() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so the loop's wait predicate sees it; a job already running still
        // finishes before the loop returns.
        stopping_ = true;
    }
    work_.notify_one();
    if (thread_.joinable()) thread_.join();
}

bool SearchWorker::submit(Job job) {
    std::lock_guard lock(mutex_);
    // The running job sits in neither deque, so 20 held plus 12 queued refuses the next submit
    // while one more search runs.
    if (held_.size() + queued_.size() >= MAX_WAITING) return false;
    held_.push_back(std::move(job));
    return true;
}

void SearchWorker::release() {
    {
        std::lock_guard lock(mutex_);
        if (held_.empty()) return;
        // Held jobs go behind any already queued, so submission order is kept.
        for (Job& job : held_) queued_.push_back(std::move(job));
        held_.clear();
    }
    work_.notify_one();
}

std::vector<SearchWorker::Result> SearchWorker::take_results() {
    std::lock_guard lock(mutex_);
    // The lock is held only for the swap, and each result is handed out once.
    return std::exchange(done_, {});
}

void SearchWorker::run_when_idle(std::function<void()> call) {
    {
        std::lock_guard lock(mutex_);
        idle_calls_.push_back(std::move(call));
    }
    work_.notify_one();
}

void SearchWorker::loop() {
    Database db;
    // Reports its own failure; every search then goes unanswered, as one
    // whose statement cannot be prepared.
    const bool open = db.open_read_only(path_);
    MessageStore store(db);
    for (;;) {
        Job job;
        std::vector<std::function<void()>> idle_calls;
        {
            std::unique_lock lock(mutex_);
            // The predicate also wakes the loop for idle calls alone, and it ignores spurious
            // wakeups.
            work_.wait(lock, [this] { return stopping_ || !queued_.empty() || !idle_calls_.empty(); });
            if (stopping_) return;
            // Swapped out so the calls run without the mutex, leaving `submit`, `release` and
            // `run_when_idle` free meanwhile.
            idle_calls.swap(idle_calls_);
        }
        // Between jobs: every statement of the last one has been reset.
        for (std::function<void()>& call : idle_calls) call();
        {
            std::lock_guard lock(mutex_);
            if (queued_.empty()) continue;
            job = std::move(queued_.front());
            queued_.pop_front();
        }
        // The job is still taken off the queue, so it is dropped rather than held against
        // `MAX_WAITING`.
        if (!open) continue;
        auto hits = store.search(MessageStore::search_phrase(job.request.query), job.request.channel_id,
                                 job.channel_ids, job.request.limit);
        if (!hits) continue;
        {
            std::lock_guard lock(mutex_);
            done_.push_back(Result{job.session_id, MessageSearchResponse{std::move(job.request.query), std::move(*hits)}});
        }
        if (wake_) wake_();
    }
}

}  // namespace orvane::server

namespace orvane::server::channels {

void pump_searches(OrvaneServer& server) {
    SearchWorker* worker = server.messages->search_worker();
    if (!worker) return;
    for (SearchWorker::Result& result : worker->take_results()) {
        // A member who left meanwhile gets nothing.
        if (ClientSession* s = server.connections->get_session(result.session_id))
            reply(server, *s, MessageType::MessageSearchResponse, result.response);
    }
}

}  // namespace orvane::server::channels
