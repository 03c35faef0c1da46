// An in-process server started in `dir` with the test configuration, its
// start-up lines kept off the figures; aborts when the start fails. Benchmark
// fixtures then fill its database directly.
#pragma once

#include <cstdlib>
#include <memory>

#include "bench/quiet_stdout.h"
#include "server/core/orvane_server.h"
#include "tests/support/test_config.h"
#include "tests/support/temp_dir.h"

namespace orvane::bench {

inline std::unique_ptr<server::OrvaneServer> started_server(const test::TempDir& dir) {
    QuietStdout quiet;
    auto server = std::make_unique<server::OrvaneServer>(test::server_test_config(dir));
    if (!server->init()) std::abort();
    return server;
}

}  // namespace orvane::bench
