// The server binary under test, started for a bench program in a folder of
// its own (a fresh temporary one, removed afterwards, or a kept data folder)
// with the configuration text given, its output in server.log there. Stopped
// with SIGTERM (then SIGKILL) when the object goes away.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace orvane::bench {

// Resident memory (VmRSS) and its peak (VmHWM) of a process, in KiB; -1 when unknown.
long rss_kib(pid_t pid);
long peak_rss_kib(pid_t pid);
// User plus system CPU seconds of a process so far (/proc/<pid>/stat); -1 when unknown.
double cpu_seconds(pid_t pid);

class SpawnedServer {
public:
    SpawnedServer() = default;
    ~SpawnedServer();
    SpawnedServer(const SpawnedServer&) = delete;
    SpawnedServer& operator=(const SpawnedServer&) = delete;

    // Starts `binary` on ephemeral ports and waits until it serves; `tag`
    // names the temporary folder. False when it did not start (see log_text).
    bool start(const std::string& binary, const std::string& data_dir, const std::string& config_text,
               const std::string& tag);
    bool alive();
    void stop();

    std::string log_text() const;
    const std::string& log_path() const { return log_; }
    uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }

private:
    std::filesystem::path dir_;
    std::string log_;
    bool temp_ = false;
    pid_t pid_ = 0;
    int stdin_ = -1;
    uint16_t port_ = 0;
};

}  // namespace orvane::bench
