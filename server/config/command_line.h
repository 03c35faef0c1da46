// The settings a run starts with: built-in defaults, then the configuration
// file, then the command line.
//
// load_config never ends the process: a one-shot option (--generate-config,
// --backup, --help) sets `exit_status` and the caller returns it from main.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "server/config/server_config.h"

namespace orvane::server {

struct ConfigLoad {
    ServerConfig config;
    std::optional<int> exit_status;  // set when a one-shot option ran
};

// `args` are the arguments after the program name.
ConfigLoad load_config(const std::vector<std::string>& args);
ConfigLoad load_config(int argc, char** argv);

}  // namespace orvane::server
