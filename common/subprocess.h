// One external program started by its owner, who polls it, talks to it through
// pipes and may kill it. The program is found on the search path and gets its
// arguments as a vector: no shell and no quoting is involved.
//
// The child's standard input is /dev/null (or a pipe for spawn_with_io_pipes);
// it inherits no descriptor besides its three standard ones. A child is always
// reaped: by is_running once it has exited, or by terminate / the destructor.
// Not thread-safe: one owner on one thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orvane {

class Subprocess {
public:
    Subprocess() = default;
    ~Subprocess();
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    // Each returns true when the child started; an object starts one child
    // in its life (until reset).
    // Standard output and error are the server's own.
    bool spawn(const std::string& program, const std::vector<std::string>& args);
    // Standard output and error each go to a pipe read by read_stdout / read_stderr.
    bool spawn_with_pipe(const std::string& program, const std::vector<std::string>& args);
    // As spawn_with_pipe, with standard input fed through write_stdin.
    bool spawn_with_io_pipes(const std::string& program, const std::vector<std::string>& args);

    // True until the child has exited; false when none was started.
    bool is_running();
    // The exit status once the child has ended: its exit code, or 128 + the
    // signal that ended it; -1 while it runs or when none was started.
    int exit_code();
    // Kills the child (SIGKILL) and reaps it; nothing when it has already ended.
    void terminate();

    // One blocking read: bytes read, 0 at end of output or on failure, -1 without such a pipe.
    int read_stdout(char* buffer, int capacity);
    int read_stderr(char* buffer, int capacity);
    // One blocking write: bytes written, -1 without a stdin pipe or on failure
    // (the process must ignore SIGPIPE, or a child that closed its input ends it).
    int write_stdin(const char* data, int length);
    void close_stdin();
    void close_pipe();  // closes all three pipes

    uint32_t get_pid() const { return started_ ? static_cast<uint32_t>(pid_) : 0; }
    // As the destructor, then ready to start another child.
    void reset();

private:
    enum class Pipes { None, Output, All };
    bool start(const std::string& program, const std::vector<std::string>& args, Pipes pipes);
    void reap(bool wait);

    pid_t pid_ = -1;
    bool started_ = false;
    bool reaped_ = false;  // pid_ no longer names our child once reaped
    int status_ = -1;
    int stdin_fd_ = -1;   // parent's writing end
    int stdout_fd_ = -1;  // parent's reading ends
    int stderr_fd_ = -1;
};

}  // namespace orvane
