#include <curl/curl.h>
#include <sys/stat.h>

#include <cstdio>

#include "server/config/command_line.h"
#include "server/core/orvane_server.h"

namespace orvane::server {
// The running server, set before the signal handlers are installed.
OrvaneServer* g_server = nullptr;
}  // namespace orvane::server

int main(int argc, char** argv) {
    using namespace orvane::server;
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // Database, key, template and media files are the owner's alone.
    ::umask(077);

    const ConfigLoad loaded = load_config(argc, argv);
    if (loaded.exit_status) return *loaded.exit_status;
    // Not thread-safe: once, before the fetcher and webhook threads start.
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        std::fprintf(stderr, "Failed to initialize server\n");
        return 1;
    }

    int status = 0;
    {
        OrvaneServer server(loaded.config);
        g_server = &server;
        install_signal_handlers();
        if (server.init()) {
            server.run();
        } else {
            std::fprintf(stderr, "Failed to initialize server\n");
            status = 1;
        }
        // The destructor runs the teardown on this thread.
    }
    g_server = nullptr;
    curl_global_cleanup();
    return status;
}
