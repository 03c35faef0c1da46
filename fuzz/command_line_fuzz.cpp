// libFuzzer target for the command line: the input is the argument list, split
// at zero bytes. Options that write files, read another configuration file or
// print the usage are dropped, so a run only parses. Parsing must never crash,
// and the result must keep every promise of a loaded configuration. Run it in a
// folder without orvane_server.ini. Seed: every option with a value.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/config_checks.h"
#include "fuzz/seeds.h"
#include "server/config/command_line.h"

using namespace orvane::server;

namespace {

bool skipped(const std::string& arg) {
    return arg == "--generate-config" || arg == "--backup" || arg == "--config" || arg == "--help" || arg == "-h";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* dir = orvane::fuzz::seed_dir();
    if (dir == nullptr) return 0;
    using namespace std::string_literals;
    orvane::fuzz::write_seed(
        dir, "options",
        "--port\0" "7000\0--udp-port\0" "70000\0--db\0x.db\0--media-dir\0m\0--workers\0" "4\0--edit-window\0" "0\0"
        "--insecure-allow-plaintext\0--no-tls\0--webhook-port\0" "8080\0--webhook-allow-private\0--p2p-relay\0"
        "--p2p-port\0-1\0--tls-cert\0c.pem\0--tls-key\0k.pem\0--password\0pw\0--name\0n\0"
        "--file-whitelist\0safe\0--allowed-ext\0pdf,.txt\0--max-file-size\0" "0\0--max-voice-bitrate\0" "64\0"
        "--max-video-bitrate\0-1\0--require-approval\0--no-gif-auto-index"s);
    std::exit(0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args;
    std::string arg;
    for (size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == 0) {
            if (!skipped(arg)) args.push_back(arg);
            arg.clear();
        } else {
            arg.push_back(static_cast<char>(data[i]));
        }
    }
    const ConfigLoad load = load_config(args);
    if (load.exit_status) std::abort();  // no one-shot option is left to run
    orvane::fuzz::check_config(load.config);
    return 0;
}
