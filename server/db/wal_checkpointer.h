// Copies the write-ahead log back into the database file off the main thread.
// The main connection's automatic checkpoint is off; after a commit that
// leaves the log past its threshold the connection asks for a run, and this
// thread does one passive checkpoint on its own connection: it never waits
// for a lock, never blocks a writer, and steps no application statement.
//
// A passive checkpoint cannot copy past the oldest snapshot a reader holds,
// nor start the log over while one is held: with reader threads always busy
// the log would grow without end. So once the log holds more than
// WAL_RESTART_BYTES, the checkpointer asks for a moment no reader holds a
// snapshot (the between-reads hook, wired by the readers' owner) and runs a
// TRUNCATE checkpoint there, which empties the file. Without a hook no
// long-lived reader exists and the restart runs on this thread.
//
// Thread rules: request() and set_between_reads() from any thread; the hook
// is called on this thread and must not block; the callback it is handed may
// run on any thread, at most once, or never (it then only delays the next
// restart until the hook is replaced). The destructor stops and joins the
// thread, and must run before the main connection closes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/mutex.h"

namespace orvane::server {

class WalCheckpointer {
public:
    // Past this much log, a checkpoint that starts the log over is asked for.
    static constexpr int64_t WAL_RESTART_BYTES = int64_t{64} << 20;
    // How long a restart waits for the writer's open batch (ms): it then
    // holds the write lock, so a stall it causes stays well under a second.
    static constexpr int RESTART_BUSY_MS = 250;

    // Runs `callback` once at a moment no reader holds a snapshot.
    using BetweenReads = std::function<void(std::function<void()> callback)>;

    explicit WalCheckpointer(std::string path);
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;

    // Asks for one more run; requests that arrive during a run fold into one.
    void request();
    // Empty: no reader thread runs (restarts happen on this thread).
    void set_between_reads(BetweenReads hook);
    // Runs finished since start (tests and benchmarks).
    uint64_t runs() const { return runs_.load(); }
    // Restarts that emptied the log since start.
    uint64_t restarts() const { return shared_->restarts.load(); }

private:
    // What a handed-out callback may still reach after this object is gone.
    struct Shared {
        std::atomic<bool> pending{false};  // a callback is out and has not run
        std::atomic<uint64_t> restarts{0};
        std::atomic<bool> reported{false};
    };

    void loop();
    void ask_for_restart();

    std::string path_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    Mutex mutex_;
    CondVar wake_;
    bool wanted_ GUARDED_BY(mutex_) = false;
    bool stopping_ GUARDED_BY(mutex_) = false;
    Mutex hook_mutex_;  // apart from mutex_: a hook may run the restart at once
    BetweenReads between_reads_ GUARDED_BY(hook_mutex_);
    std::atomic<uint64_t> runs_{0};
    std::thread thread_;  // last: started once the rest is ready
};

}  // namespace orvane::server
