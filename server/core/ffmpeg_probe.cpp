/*
 * Start-up check that ffmpeg can be launched, printing install hints when it cannot.
 */
#include "server/core/ffmpeg_probe.h"

#include <cstdio>

#include "common/subprocess.h"

namespace orvane::server {

bool probe_ffmpeg() {
    Subprocess probe;
    if (probe.spawn_with_pipe("ffmpeg", {"-version"})) {
        // Starting the process is the whole test, so it is stopped with its output unread.
        probe.terminate();
        return true;
    }
    std::printf("  Note: ffmpeg not found \xE2\x80\x94 soundboard audio conversion will be unavailable\n");
    std::printf("        Install with: brew install ffmpeg (macOS) or apt install ffmpeg (Linux)\n");
    return false;
}

}  // namespace orvane::server
