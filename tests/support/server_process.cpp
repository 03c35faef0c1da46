/*
 * Spawns the server binary into the temporary folder with its standard input, output and error on
 * pipes, and runs one reader thread per output pipe that appends each chunk under mutex_ to its
 * own stream and to the combined text. start polls the captured standard output until the ready
 * line appears or the child exits. Every accessor returns a copy taken under the lock. stop sends
 * SIGTERM and hands over to wait_exit, which reaps the child, records exit_status_ and joins the
 * readers; the destructor kills and reaps a child that was never reaped.
 */
#include "tests/support/server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

// Passed to posix_spawn so the server inherits the test's own environment.
extern char** environ;

namespace orvane::test {

namespace {

using Clock = std::chrono::steady_clock;

bool before(Clock::time_point deadline) { return Clock::now() < deadline; }

Clock::time_point after_ms(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }

}  // namespace

ServerProcess::~ServerProcess() {
    // Only a started child that is not yet reaped is killed; waitpid then reaps it so no zombie
    // remains.
    if (pid_ > 0 && !exit_status_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    // Joined after the kill so the readers can reach end of file on the dead child's pipes.
    finish_readers();
}

// Reads until end of file or an error, retrying on EINTR; one lock covers both appends, so all_
// keeps the order in which chunks arrived across the two pipes.
void ServerProcess::reader(int fd, std::string* stream) {
    char buf[4096];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard lock(mutex_);
        stream->append(buf, static_cast<size_t>(n));
        all_.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
}

void ServerProcess::finish_readers() {
    for (auto& t : readers_)
        if (t.joinable()) t.join();
    // Cleared so a later call, such as from the destructor after wait_exit, joins nothing twice.
    readers_.clear();
}

bool ServerProcess::start(const std::vector<std::string>& args, int timeout_ms) {
    int in[2], out[2], err[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the child; the dup2 copies on 0, 1 and 2 do
    // not carry the flag, so they survive the exec.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return false;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // The child runs inside dir_, so the relative file names it uses land in the temporary folder.
    posix_spawn_file_actions_addchdir_np(&actions, dir_.path().c_str());

    std::vector<std::string> argv_text{ORVANE_SERVER_BINARY};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    const int rc = ::posix_spawn(&pid_, ORVANE_SERVER_BINARY, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    stdin_fd_ = in[1];
    if (rc != 0) {
        pid_ = -1;
        ::close(out[0]);
        ::close(err[0]);
        return false;
    }
    readers_.emplace_back([this, fd = out[0]] { reader(fd, &out_); });
    readers_.emplace_back([this, fd = err[0]] { reader(fd, &err_); });

    const auto deadline = after_ms(timeout_ms);
    while (before(deadline)) {
        // Only standard output is searched for the ready line; a child that exits first has its
        // status recorded (-1 for a signal) and its output fully joined.
        if (stdout_text().find("Server is running") != std::string::npos) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            finish_readers();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // On time-out the child is left running; the destructor kills it.
    return false;
}

uint16_t ServerProcess::tcp_port() const {
    static const std::string marker = "[TCP] Listening on port ";
    const std::string text = stdout_text();
    const size_t at = text.find(marker);
    if (at == std::string::npos) return 0;
    // The first marker is used and the digits after it parsed, so "...port 40123" gives 40123.
    return static_cast<uint16_t>(std::strtoul(text.c_str() + at + marker.size(), nullptr, 10));
}

bool ServerProcess::wait_for(const std::string& text, int timeout_ms) const {
    const auto deadline = after_ms(timeout_ms);
    // A do-while, so the text is checked at least once even with a zero time-out.
    do {
        if (output().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (before(deadline));
    return false;
}

bool ServerProcess::send_console_line(const std::string& line) {
    const std::string text = line + "\n";
    return stdin_fd_ >= 0 && ::write(stdin_fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

std::optional<int> ServerProcess::wait_exit(int timeout_ms) {
    // A cached status is returned as is; a never-started process gives nothing.
    if (exit_status_ || pid_ <= 0) return exit_status_;
    const auto deadline = after_ms(timeout_ms);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (!before(deadline)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            // Recorded so the destructor does not kill again.
            exit_status_ = -1;
            finish_readers();
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    finish_readers();
    // A signal death is stored as -1 and reported as nothing.
    if (*exit_status_ < 0) return std::nullopt;
    return exit_status_;
}

std::optional<int> ServerProcess::stop(int timeout_ms) {
    // SIGTERM goes only to a live, unreaped child; otherwise this just returns the cached result.
    if (pid_ > 0 && !exit_status_) ::kill(pid_, SIGTERM);
    return wait_exit(timeout_ms);
}

std::string ServerProcess::output() const {
    // The reader threads append concurrently, so callers get a copy taken under the lock.
    std::lock_guard lock(mutex_);
    return all_;
}

std::string ServerProcess::stdout_text() const {
    std::lock_guard lock(mutex_);
    return out_;
}

std::string ServerProcess::stderr_text() const {
    std::lock_guard lock(mutex_);
    return err_;
}

}  // namespace orvane::test
