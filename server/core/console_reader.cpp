// The console: a reader thread queues the operator's lines; the main loop runs
// them. The reader polls standard input with a time-out so that it sees
// `running` cleared and can be joined at shutdown.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "server/net/connection_manager.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::start_stdin_thread() {
    console_thread = std::thread([this] { console_reader_loop(); });
}

void OrvaneServer::console_reader_loop() {
    std::string pending;
    auto queue_line = [this](std::string line) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) return;
        {
            MutexLock lock(console_mutex);
            console_queue.push_back(std::move(line));
        }
        connections->wake();
    };
    while (running) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&p, 1, 200);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return;
        if (ready == 0) continue;
        char buf[1024];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;  // end of input or an error: the server goes on without a console
        pending.append(buf, static_cast<size_t>(n));
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            queue_line(pending.substr(0, nl));
            pending.erase(0, nl + 1);
        }
    }
    queue_line(std::move(pending));
}

void OrvaneServer::drain_commands() {
    std::list<std::string> lines;
    {
        MutexLock lock(console_mutex);
        lines.swap(console_queue);
    }
    for (const std::string& line : lines) process_console_command(line);
}

}  // namespace orvane::server
