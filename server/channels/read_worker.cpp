/*
 * Runs read-only database jobs on background threads, one thread per lane, each with its own
 * read-only connection and stores. submit() puts a job in held_ under the mutex and counts it
 * against the session's per-lane limit. release() later moves held jobs into per-session queues
 * and wakes the threads. Each lane thread takes one job per turn from its sessions in rotation,
 * runs it in one snapshot, and stores any frames in done_ before calling wake_. pump_reads on the
 * server side collects them through take_results() and sends them to sessions that still exist.
 */
#include "server/channels/read_worker.h"

#include <cstdio>
#include <utility>

#include "common/clock.h"
#include "server/channels/message_store.h"
#include "server/channels/thread_manager.h"
#include "server/core/orvane_server.h"
#include "server/db/database.h"
#include "server/db/pass_transaction.h"
#include "server/net/client_session.h"
#include "server/net/connection_manager.h"
#include "server/social/dm_relay.h"

namespace orvane::server {

namespace {

constexpr std::size_t index_of(ReadWorker::Lane lane) { return static_cast<std::size_t>(lane); }

constexpr bool lanes_in_enum_order() {
    for (std::size_t i = 0; i < ReadWorker::LANE_COUNT; ++i)
        if (index_of(ReadWorker::LANES[i].lane) != i) return false;
    return true;
}
// This guarantees LANES[i] describes lane i, so LANES[index_of(lane)] always finds the lane's own
// rule.
static_assert(lanes_in_enum_order(), "LANES is indexed by Lane");

// One snapshot for all the job's statements; ended before the next job, so
// no reader holds a read transaction between jobs.
std::vector<ReadWorker::OutFrame> run_in_snapshot(ReadWorker::Reader& reader, const ReadWorker::Job& job) {
    // If BEGIN fails the job still runs, statement by statement without a shared snapshot, and no
    // COMMIT is sent.
    const bool begun = reader.db.execute("BEGIN");
    std::vector<ReadWorker::OutFrame> frames = job(reader);
    if (begun) (void)reader.db.execute("COMMIT");
    return frames;
}

}  // namespace

ReadWorker::ReadWorker(std::string db_path, std::function<void()> wake)
    : path_(std::move(db_path)), wake_(std::move(wake)) {
    // There is one thread per entry of LANES, and each loops over its own lane's queue only.
    for (const LaneRule& rule : LANES) threads_.emplace_back([this, lane = rule.lane] { loop(lane); });
}

ReadWorker::~ReadWorker() {
    {
        // stopping_ is set under the lock, so a thread between its condition check and its wait
        // cannot miss it.
        MutexLock lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // Joining waits for each thread to finish its current job or pause.
    for (std::thread& t : threads_) t.join();
}

bool ReadWorker::submit(Lane lane, uint32_t session_id, Job job) {
    {
        MutexLock lock(mutex_);
        // operator[] gives a new session a count of 0.
        std::size_t& waiting = queues_[index_of(lane)].waiting[session_id];
        // With a limit of 4, a fifth job is refused while four still wait; the count drops when a
        // lane thread takes one.
        if (waiting < LANES[index_of(lane)].max_waiting_per_session) {
            ++waiting;
            held_.push_back(Held{lane, session_id, std::move(job)});
            return true;
        }
    }
    // The refusal is logged after the lock is released.
    log_refusal(lane, session_id);
    return false;
}

void ReadWorker::log_refusal(Lane lane, uint32_t session_id) {
    const std::size_t i = index_of(lane);
    ++refused_[i];
    const int64_t now = steady_ms();
    // A stamp of 0 means no line has been printed yet. Refusals within REFUSAL_LOG_INTERVAL_MS of
    // the last line are only counted, and the next printed line reports and resets that count.
    if (refusal_logged_ms_[i] != 0 && now - refusal_logged_ms_[i] < REFUSAL_LOG_INTERVAL_MS) return;
    std::fprintf(stderr, "[Channels] %s refused for session %u: %zu of its jobs already waiting (%u refused since the last such line)\n",
                 LANES[i].name, session_id, LANES[i].max_waiting_per_session, refused_[i]);
    refused_[i] = 0;
    refusal_logged_ms_[i] = now;
}

void ReadWorker::release() {
    {
        MutexLock lock(mutex_);
        // An empty hold skips the wake-up below.
        if (held_.empty()) return;
        for (Held& h : held_) {
            Queue& q = queues_[index_of(h.lane)];
            std::deque<Job>& jobs = q.jobs[h.session_id];
            if (jobs.empty()) q.turns.push_back(h.session_id);  // a session has a turn while it has jobs
            jobs.push_back(std::move(h.job));
        }
        held_.clear();
    }
    changed_.notify_all();
}

std::vector<ReadWorker::Result> ReadWorker::take_results() {
    MutexLock lock(mutex_);
    // The swap leaves done_ empty for the next results.
    return std::exchange(done_, {});
}

bool ReadWorker::idle() {
    MutexLock lock(mutex_);
    // Work counts as pending while it is held, running or unanswered, or while any lane still has
    // a session waiting for its turn.
    if (!held_.empty() || running_ != 0 || !done_.empty()) return false;
    for (const Queue& q : queues_)
        if (!q.turns.empty()) return false;
    return true;
}

void ReadWorker::pause_between_jobs(std::function<void()> fn) {
    {
        MutexLock lock(mutex_);
        pauses_.push_back(std::move(fn));
    }
    changed_.notify_all();
}

void ReadWorker::loop(Lane lane) {
    // Each thread owns its connection and stores, so no job shares them with another thread.
    Database db;
    // Reports its own failure; every job then goes unanswered, as a search
    // whose statement cannot be prepared.
    const bool open = db.open_read_only(path_);
    MessageStore store(db);
    ThreadManager threads(db);
    DmRelay dms(db);
    Reader reader{db, store, threads, dms};

    UniqueLock lock(mutex_);
    Queue& q = queues_[index_of(lane)];
    for (;;) {
        while (!stopping_ && !pause_may_start() && !job_may_start(q)) changed_.wait(lock);
        if (stopping_) return;
        // Queued pauses run before any further job of this lane.
        if (!pauses_.empty()) {
            std::function<void()> fn = std::move(pauses_.front());
            pauses_.pop_front();
            // running_ stays raised while the lock is released, so idle() reports work in progress
            // during the pause.
            pausing_ = true;
            ++running_;
            lock.unlock();
            // An empty function is dequeued without being called.
            if (fn) fn();
            lock.lock();
            pausing_ = false;
            --running_;
            changed_.notify_all();
            continue;
        }

        // One job of the session whose turn it is; it goes to the back of
        // the line while it has more.
        const uint32_t session_id = q.turns.front();
        q.turns.pop_front();
        auto jobs = q.jobs.find(session_id);
        Job job = std::move(jobs->second.front());
        jobs->second.pop_front();
        if (jobs->second.empty()) q.jobs.erase(jobs);
        else q.turns.push_back(session_id);
        // The waiting count drops when a job leaves the queue, so the submit limit covers jobs not
        // yet started.
        if (auto w = q.waiting.find(session_id); w != q.waiting.end() && --w->second == 0) q.waiting.erase(w);
        ++running_;
        lock.unlock();

        std::vector<OutFrame> frames;
        // When the connection failed to open, frames stay empty and the job produces no result.
        if (open) frames = run_in_snapshot(reader, job);
        // Destroying the job here releases what it captured on this thread, before the lock is
        // retaken.
        job = nullptr;  // what it captured goes on this thread, outside the lock

        lock.lock();
        --running_;
        // A job that returns no frames leaves nothing in done_ and does not call wake_.
        const bool answered = !frames.empty();
        if (answered) done_.push_back(Result{session_id, std::move(frames)});
        changed_.notify_all();
        // wake_ runs with the lock released and only after a result was added.
        if (answered && wake_) {
            lock.unlock();
            wake_();
            lock.lock();
        }
    }
}

}  // namespace orvane::server

namespace orvane::server::channels {

bool submit_read(OrvaneServer& server, ClientSession& session, ReadWorker::Lane lane, ReadWorker::Job job) {
    ReadWorker* worker = server.messages->read_worker();
    // When there is no worker or the lane refused the job, nothing is queued and no release is
    // scheduled.
    if (!worker || !worker->submit(lane, session.id, std::move(job))) return false;
    // The read sees what its member was answered before it.
    after_batch_ends(*server.db, [worker] { worker->release(); });
    return true;
}

void pump_reads(OrvaneServer& server) {
    ReadWorker* worker = server.messages->read_worker();
    if (!worker) return;
    // All finished results are taken in one swap and sent in the order they were stored.
    for (ReadWorker::Result& result : worker->take_results()) {
        // A member who left meanwhile gets nothing.
        ClientSession* s = server.connections->get_session(result.session_id);
        if (!s) continue;
        // The frames of one result go out in the order the job returned them.
        for (const ReadWorker::OutFrame& f : result.frames) server.send_to(*s, f.type, f.payload);
    }
}

}  // namespace orvane::server::channels
