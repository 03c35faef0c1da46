// The real ffmpeg for tests that make audio files or convert them: whether it
// is on the search path (scripts/deps installs it), and one run of it.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "common/subprocess.h"

namespace orvane::server::test {

inline bool ffmpeg_installed() {
    std::stringstream path(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
    for (std::string dir; std::getline(path, dir, ':');)
        if (!dir.empty() && ::access((dir + "/ffmpeg").c_str(), X_OK) == 0) return true;
    return false;
}

// Runs the real ffmpeg to completion; true when it exited 0.
inline bool run_ffmpeg(const std::vector<std::string>& args) {
    Subprocess p;
    std::vector<std::string> all = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    if (!p.spawn("ffmpeg", all)) return false;
    while (p.is_running()) ::usleep(20000);
    return p.exit_code() == 0;
}

}  // namespace orvane::server::test
