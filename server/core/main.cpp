#include <sys/stat.h>

#include <cstdio>

#include "server/core/server_config.h"

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // Database, key, template and media files are the owner's alone.
    ::umask(077);

    const orvane::server::ConfigLoad loaded = orvane::server::load_config(argc, argv);
    if (loaded.exit_status) return *loaded.exit_status;

    std::printf("[Server] Configuration loaded; nothing more to run yet\n");
    return 0;
}
