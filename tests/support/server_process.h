// Runs the real server binary for end-to-end tests: started in its own
// temporary folder with the given arguments, its standard output and error
// captured, stopped with SIGTERM.
//
//   ServerProcess server;
//   ASSERT_TRUE(server.start({"--port", "0", "--udp-port", "0", "--p2p-port", "0"}));
//   TestClient c;
//   ASSERT_TRUE(c.connect(server.tcp_port()));
//   EXPECT_EQ(server.stop(), 0);
//   EXPECT_NE(server.output().find("Server shutdown complete"), std::string::npos);
//
// Standard input stays an open pipe (the console sees no end of input) and
// takes lines through send_console_line.
//
// A later change's end-to-end tests start it with the arguments of
// e2e_member.h and check its log lines with wait_for() and stdout_text().
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace orvane::test {

class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess();  // kills a server still running
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Starts the binary in dir() and waits until it prints "Server is
    // running" (true) or exits or the time-out passes (false).
    bool start(const std::vector<std::string>& args, int timeout_ms = 20000);

    // The port from the "[TCP] Listening on port N" line; 0 when none.
    uint16_t tcp_port() const;
    // Waits until `text` appears in the captured output (stdout and stderr).
    bool wait_for(const std::string& text, int timeout_ms = 10000) const;
    bool send_console_line(const std::string& line);

    // SIGTERM and wait: the exit status, or nothing when the process did not
    // exit normally within the time-out (it is then killed).
    std::optional<int> stop(int timeout_ms = 20000);
    // Waits for the process to end by itself (e.g. a failed start).
    std::optional<int> wait_exit(int timeout_ms = 20000);

    std::string output() const;  // stdout and stderr, interleaved as read
    std::string stdout_text() const;
    std::string stderr_text() const;
    const TempDir& dir() const { return dir_; }
    pid_t pid() const { return pid_; }

private:
    void reader(int fd, std::string* stream);
    void finish_readers();

    TempDir dir_;
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    std::optional<int> exit_status_;
    mutable std::mutex mutex_;
    std::string all_, out_, err_;
    std::vector<std::thread> readers_;
};

}  // namespace orvane::test
