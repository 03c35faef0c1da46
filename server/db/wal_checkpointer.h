// Copies the write-ahead log back into the database file off the main thread.
// The main connection's automatic checkpoint is off; after a commit that
// leaves the log past its threshold the connection asks for a run, and this
// thread does one passive checkpoint on its own connection: it never waits
// for a lock, never blocks a writer, and steps no application statement.
//
// Thread rules: request() from any thread; the destructor stops and joins
// the thread, and must run before the main connection closes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace orvane::server {

class WalCheckpointer {
public:
    explicit WalCheckpointer(std::string path);
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;

    // Asks for one more run; requests that arrive during a run fold into one.
    void request();
    // Runs finished since start (tests and benchmarks).
    uint64_t runs() const { return runs_.load(); }

private:
    void loop();

    std::string path_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool wanted_ = false;
    bool stopping_ = false;
    std::atomic<uint64_t> runs_{0};
    std::thread thread_;  // last: started once the rest is ready
};

}  // namespace orvane::server
