/*
 * Starts a server binary as a child process with posix_spawn, in a working folder that holds the
 * written configuration and a server.log taking the child's standard output and error. start then
 * reads that log until the listening port and the running line appear. The parent keeps the write
 * end of a pipe bound to the child's standard input until stop closes it, signals the child and
 * reaps it. alive reaps the child without blocking and clears pid_ once it has exited, so later
 * calls treat it as gone. The free functions read memory and CPU figures of any process from
 * /proc.
 */
#include "bench/spawned_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

// environ is handed to posix_spawn so the child inherits this process's environment.
extern char** environ;

namespace orvane::bench {

namespace {

// Finds the first line starting with key and parses what follows; atol skips the padding and stops
// at the unit, so "VmRSS:     1234 kB" gives 1234. It returns -1 when the file cannot be read or
// has no such line.
long status_kib(pid_t pid, const char* key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + n);
    return -1;
}

}  // namespace

long rss_kib(pid_t pid) { return status_kib(pid, "VmRSS:"); }
long peak_rss_kib(pid_t pid) { return status_kib(pid, "VmHWM:"); }

double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold spaces: the fields are counted after its ')'.
    const size_t close = text.rfind(')');
    // close + 2 steps over the ')' and the space after it, so the first field read is field 3.
    if (close == std::string::npos || close + 2 > text.size()) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    // Fields are numbered from 1: the pid is 1 and the command is 2. utime is 14 and stime is 15,
    // both in clock ticks.
    for (int field = 3; fields >> f; ++field) {
        if (field == 14) utime = std::stoull(f);
        if (field == 15) {
            stime = std::stoull(f);
            // Ticks over _SC_CLK_TCK give seconds, e.g. 250 + 50 ticks at 100 per second give 3.0.
            return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
        }
    }
    return -1;
}

// The child is stopped first. The folder is removed only when start made it as a temporary one,
// and a given data folder is kept.
SpawnedServer::~SpawnedServer() {
    stop();
    if (temp_) std::filesystem::remove_all(dir_);
}

bool SpawnedServer::start(const std::string& binary_path, const std::string& data_dir,
                          const std::string& config_text, const std::string& tag) {
    // An empty data_dir asks for a fresh folder; mkdtemp fills in the XXXXXX in place, so tmpl
    // holds the created name afterwards.
    if (data_dir.empty()) {
        std::string tmpl = "/tmp/orvane-" + tag + "-XXXXXX";
        if (!::mkdtemp(tmpl.data())) return false;
        dir_ = tmpl;
        temp_ = true;
    } else {
        dir_ = data_dir;
        std::filesystem::create_directories(dir_);
    }
    const std::string config = (dir_ / "bench.conf").string();
    std::ofstream(config) << config_text;
    log_ = (dir_ / "server.log").string();
    // Any earlier log is dropped, and open truncates too, so the lines searched below come only
    // from this run.
    std::filesystem::remove(log_);
    int in[2];
    // O_CLOEXEC keeps the pipe ends and the log descriptor from reaching the child as extra files;
    // the dup2 actions give it copies on 0, 1 and 2, which do not carry the flag.
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    const int log_fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log_fd < 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The console reads standard input: an open pipe that never speaks.
    posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&fa, log_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa, log_fd, STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&fa, dir_.c_str());
    // The path is made absolute because the chdir action runs before the binary is executed.
    const std::string binary = std::filesystem::absolute(binary_path).string();
    // Port 0 on each listener lets the server pick free ports; the TCP one is read back from the
    // log.
    std::vector<std::string> args{binary, "--config", config, "--port", "0", "--udp-port", "0", "--p2p-port", "0"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, binary.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(log_fd);
    // The write end stays open while the server runs, so its console never sees end of file until
    // stop.
    stdin_ = in[1];
    if (rc != 0) {
        pid_ = 0;
        std::fprintf(stderr, "[Bench] Cannot start %s: %s\n", binary.c_str(), std::strerror(rc));
        return false;
    }
    // The log is polled every 20 ms for up to 30 s. Both lines must be present, and the port is
    // parsed after the 24-character prefix "[TCP] Listening on port ".
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = log_text();
        const size_t at = text.find("[TCP] Listening on port ");
        if (at != std::string::npos && text.find("Server is running") != std::string::npos) {
            port_ = static_cast<uint16_t>(std::atoi(text.c_str() + at + 24));
            return port_ != 0;
        }
        // A child that has already exited ends the wait at once instead of after the full 30 s.
        if (!alive()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool SpawnedServer::alive() {
    if (pid_ <= 0) return false;
    int status = 0;
    // WNOHANG returns the pid only after the child has exited, reaping it; pid_ is then cleared so
    // stop sends it no signal.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        std::fprintf(stderr, "[Bench] Server exited (%s %d)\n", WIFSIGNALED(status) ? "signal" : "status",
                     WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
        pid_ = 0;
        return false;
    }
    return true;
}

void SpawnedServer::stop() {
    // Closing the only write end gives the server end of file on standard input before the signal
    // arrives.
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // 300 checks 50 ms apart give the server about 15 s to exit on SIGTERM before SIGKILL.
    for (int i = 0; i < 300; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = 0;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
}

// The whole log is read fresh on each call, and start calls it repeatedly while waiting; an
// unreadable log gives an empty string.
std::string SpawnedServer::log_text() const {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace orvane::bench
