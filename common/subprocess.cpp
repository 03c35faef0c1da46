/*
 * Starts one child with posix_spawnp, wiring its standard streams to /dev/null, pipes or the
 * parent's own, and tracks it until reaped. start builds the pipes and spawn actions, then keeps
 * only the parent's pipe ends; reap, reached through is_running, exit_code and terminate, records
 * the exit status once; reset returns the object to its unstarted state.
 */
#include "common/subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

// Handed to posix_spawnp so the child gets the parent's environment.
extern char** environ;

namespace orvane {

namespace {

// Leaves -1 behind, so closing the same end twice does nothing.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

struct PipeEnds {
    int read = -1;
    int write = -1;
};

// Both ends close-on-exec; the child gets its end through dup2, which clears the flag.
bool make_pipe(PipeEnds& p, const char* which) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "[Subprocess] pipe2 (%s) failed: %d\n", which, errno);
        return false;
    }
    p.read = fds[0];
    p.write = fds[1];
    return true;
}

// EINTR is retried; any other read error returns 0, the same as end of output.
int read_fd(int fd, char* buffer, int capacity) {
    if (fd < 0) return -1;
    if (capacity <= 0) return 0;
    while (true) {
        const ssize_t n = ::read(fd, buffer, static_cast<size_t>(capacity));
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? 0 : static_cast<int>(n);
    }
}

}  // namespace

Subprocess::~Subprocess() { reset(); }

bool Subprocess::spawn(const std::string& program, const std::vector<std::string>& args) {
    return start(program, args, Pipes::None);
}

bool Subprocess::spawn_with_pipe(const std::string& program, const std::vector<std::string>& args) {
    return start(program, args, Pipes::Output);
}

bool Subprocess::spawn_with_io_pipes(const std::string& program, const std::vector<std::string>& args) {
    return start(program, args, Pipes::All);
}

bool Subprocess::start(const std::string& program, const std::vector<std::string>& args, Pipes pipes) {
    if (started_) {
        std::fprintf(stderr, "[Subprocess] Already spawned\n");
        return false;
    }
    PipeEnds in, out, err;
    // Ends already closed hold -1, so this is safe to run after some have been taken.
    auto close_all = [&] {
        for (PipeEnds* p : {&in, &out, &err}) {
            close_fd(p->read);
            close_fd(p->write);
        }
    };
    // Short-circuit: after one pipe fails, no later pipe is made, and close_all closes those
    // already made.
    if ((pipes == Pipes::All && !make_pipe(in, "stdin")) ||
        (pipes != Pipes::None && (!make_pipe(out, "stdout") || !make_pipe(err, "stderr")))) {
        close_all();
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pipes == Pipes::All) {
        posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (pipes != Pipes::None) {
        posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
    }
    // Also covers descriptors some library opened without close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // The server ignores SIGPIPE and may block signals; the child starts clean.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // argv must end with a null pointer; argv[0] is the program name as given.
    argv.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawnp searches PATH and returns an error number rather than setting errno.
    const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);

    // The child's ends belong to the child alone now.
    close_fd(in.read);
    // Closed whether or not the spawn worked; on success the parent keeps only in.write, out.read
    // and err.read.
    close_fd(out.write);
    close_fd(err.write);
    if (rc != 0) {
        const char* form = pipes == Pipes::None ? "" : pipes == Pipes::Output ? " (pipe)" : " (io_pipes)";
        std::fprintf(stderr, "[Subprocess] posix_spawnp%s failed: %d\n", form, rc);
        // Also closes the parent's ends, so a failed start holds no descriptors.
        close_all();
        return false;
    }
    pid_ = pid;
    started_ = true;
    reaped_ = false;
    // No status is known until reap records one.
    status_ = -1;
    stdin_fd_ = in.write;
    stdout_fd_ = out.read;
    stderr_fd_ = err.read;
    return true;
}

// wait = true blocks until the child ends; false polls with WNOHANG.
void Subprocess::reap(bool wait) {
    if (!started_ || reaped_) return;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, wait ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    // Only reachable with WNOHANG, which returns 0 while the child runs.
    if (r == 0) return;  // still running
    reaped_ = true;
    // On an error such as ECHILD the child counts as reaped but status_ stays -1.
    if (r < 0) return;   // not ours to wait for any more; status unknown
    // A child killed by SIGKILL (9) gives 128 + 9 = 137; exit(3) gives 3.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

bool Subprocess::is_running() {
    reap(false);
    return started_ && !reaped_;
}

int Subprocess::exit_code() {
    reap(false);
    return reaped_ ? status_ : -1;
}

void Subprocess::terminate() {
    // is_running reaps an exited child first, so a finished child is never signalled.
    if (!is_running()) return;
    ::kill(pid_, SIGKILL);
    reap(true);  // SIGKILL cannot be caught, so the wait is short
}

int Subprocess::read_stdout(char* buffer, int capacity) { return read_fd(stdout_fd_, buffer, capacity); }

int Subprocess::read_stderr(char* buffer, int capacity) { return read_fd(stderr_fd_, buffer, capacity); }

int Subprocess::write_stdin(const char* data, int length) {
    // A negative length is refused before the cast to size_t.
    if (stdin_fd_ < 0 || length < 0) return -1;
    while (true) {
        const ssize_t n = ::write(stdin_fd_, data, static_cast<size_t>(length));
        if (n < 0 && errno == EINTR) continue;
        // A short write returns the count actually written; the caller writes the rest.
        return n < 0 ? -1 : static_cast<int>(n);
    }
}

void Subprocess::close_stdin() { close_fd(stdin_fd_); }

void Subprocess::close_pipe() {
    close_fd(stdin_fd_);
    close_fd(stdout_fd_);
    close_fd(stderr_fd_);
}

void Subprocess::reset() {
    terminate();
    close_pipe();
    // Back to the initial values, so start accepts another child.
    pid_ = -1;
    started_ = false;
    reaped_ = false;
    status_ = -1;
}

}  // namespace orvane
