// Reads whose cost grows with stored history, off the main loop: searches,
// history pages (channels, threads, direct-message threads), backlog,
// events-since, peeks and the pinned list. A phrase
// matching most of a large history costs SQLite about a second, a backlog
// page of 500 tens of milliseconds; on the main loop any member could stall
// every session that long.
//
// Two lanes, one thread each, each thread with its own read-only connection
// and the stores over it: searches in one, every other read in the other,
// so a slow search never holds up a history page. A job runs inside one read
// transaction (one snapshot for all its statements) and builds its reply
// frames on the reader thread; the main loop sends them (pump_reads).
//
// Order: jobs submitted are held until release, which the submitting
// handler hands over once the pass's writes are settled (after_batch_ends),
// so a read sees everything its member was answered before; a rolled-back
// pass answered nothing of its writes, so its reads go too. Within a lane a
// session's jobs run in the order submitted.
//
// Fairness: each session may have a few jobs waiting per lane (held or
// queued, not the running one; LANES); the lane serves sessions round-robin,
// one job per session per turn, so one member's queue never delays another's
// by more than one job.
//
// Thread rules: submit, release, take_results and idle on the main thread;
// pause_between_jobs from any thread. Jobs, the pause callback and `wake`
// run on the reader threads. The destructor stops and joins the threads (a
// waiting job is dropped): it must run before the main connection closes
// and before whatever `wake` reaches goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/binary_writer.h"
#include "common/mutex.h"
#include "common/protocol/message_type.h"
#include "server/core/server_fwd.h"

namespace orvane::server {

class ReadWorker {
public:
    enum class Lane : uint8_t { Read, Search };
    struct LaneRule {
        Lane lane;
        const char* name;  // as the refusal line names it
        std::size_t max_waiting_per_session;
    };
    // A reconnecting client asks backlog and events for each channel it
    // holds at once, so reads get a larger share than searches.
    static constexpr LaneRule LANES[] = {
        {Lane::Read, "Read", 8},
        {Lane::Search, "Search", 2},
    };
    static constexpr std::size_t LANE_COUNT = std::size(LANES);
    // At most one refusal line per lane and interval, with the count.
    static constexpr int64_t REFUSAL_LOG_INTERVAL_MS = 10000;

    struct OutFrame {
        MessageType type;
        BinaryWriter payload;
    };
    // What a job reads through: the reader thread's own connection and the
    // stores over it (the same stores the main thread writes through).
    struct Reader {
        Database& db;
        MessageStore& messages;
        ThreadManager& threads;
        DmRelay& dms;
    };
    // Runs on a reader thread; the frames go to the session in this order
    // (none: no reply).
    using Job = std::function<std::vector<OutFrame>(Reader&)>;
    struct Result {
        uint32_t session_id = 0;
        std::vector<OutFrame> frames;
    };

    ReadWorker(std::string db_path, std::function<void()> wake);
    ~ReadWorker();
    ReadWorker(const ReadWorker&) = delete;
    ReadWorker& operator=(const ReadWorker&) = delete;

    // False when the session already has its share of the lane waiting (the
    // refusal is logged once per interval with a count): the caller answers.
    bool submit(Lane lane, uint32_t session_id, Job job);
    // Hands the jobs held since the last call to the threads.
    void release();
    // Replies finished since the last call, in the order they finished.
    std::vector<Result> take_results();
    // Nothing held, queued, running or untaken (tests).
    bool idle();

    // Runs `fn` once on a reader thread at a moment no reader holds a read
    // transaction (no job running in any lane), before any further job
    // starts; jobs wait while it runs. For work that a read snapshot would
    // block, such as a checkpoint that resets the write-ahead log. Calls
    // made before it runs run in turn.
    void pause_between_jobs(std::function<void()> fn);

private:
    struct Held {
        Lane lane;
        uint32_t session_id;
        Job job;
    };
    // One lane's queue: each session's jobs in order, and the sessions with
    // jobs in the order they are served.
    struct Queue {
        std::unordered_map<uint32_t, std::deque<Job>> jobs;
        std::deque<uint32_t> turns;
        std::unordered_map<uint32_t, std::size_t> waiting;  // held + queued, per session
    };

    void loop(Lane lane);
    void log_refusal(Lane lane, uint32_t session_id);
    // A pause may start once no job or pause runs; a job once no pause waits
    // or runs.
    bool pause_may_start() const REQUIRES(mutex_) { return !pauses_.empty() && running_ == 0; }
    bool job_may_start(const Queue& q) const REQUIRES(mutex_) {
        return pauses_.empty() && !pausing_ && !q.turns.empty();
    }

    std::string path_;
    std::function<void()> wake_;
    Mutex mutex_;
    CondVar changed_;  // work, a finished job, a pause, the stop
    std::vector<Held> held_ GUARDED_BY(mutex_);
    Queue queues_[LANE_COUNT] GUARDED_BY(mutex_);
    std::vector<Result> done_ GUARDED_BY(mutex_);
    std::deque<std::function<void()>> pauses_ GUARDED_BY(mutex_);
    int running_ GUARDED_BY(mutex_) = 0;       // jobs and pauses running
    bool pausing_ GUARDED_BY(mutex_) = false;  // a pause runs
    bool stopping_ GUARDED_BY(mutex_) = false;
    // Refusals per lane since the last line, and when that line went out
    // (steady ms); main thread only.
    uint32_t refused_[LANE_COUNT] = {};
    int64_t refusal_logged_ms_[LANE_COUNT] = {};
    std::vector<std::thread> threads_;  // last: started once the rest is ready
};

}  // namespace orvane::server

namespace orvane::server::channels {

// Hands `job` to the reader for `session` in `lane`, to be released once the
// pass's writes are durable. False when the reader is not running or the
// session already has its share waiting: the caller answers as the refusal.
bool submit_read(OrvaneServer& server, ClientSession& session, ReadWorker::Lane lane, ReadWorker::Job job);

// Once per pass, after its commit: sends each finished reply to its session
// when still there.
void pump_reads(OrvaneServer& server);

}  // namespace orvane::server::channels
