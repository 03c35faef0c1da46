// Interoperation with coturn's client utilities (never its server), unpacked
// under build/turnutils by scripts/turn-utils; skipped when they are absent.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>

#include "server/voice/turn_server.h"

namespace orvane::test {
namespace {

const std::string kUtils = std::string(ORVANE_SOURCE_DIR) + "/build/turnutils/usr/bin/";

// What the command printed (stdout and stderr), killed after `seconds`.
std::string run(const std::string& command, int seconds) {
    const std::string line = "timeout " + std::to_string(seconds) + " " + command + " 2>&1";
    FILE* p = ::popen(line.c_str(), "r");
    if (!p) return "";
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
    return out;
}

TEST(TurnInterop, StunclientLearnsItsReflexiveAddress) {
    const std::string client = kUtils + "turnutils_stunclient";
    if (::access(client.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << client << " (scripts/turn-utils puts it there)";
    server::TurnServerConfig c;
    c.realm = "mivra";
    testing::internal::CaptureStdout();
    auto server = server::TurnServer::create(c);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(server, nullptr);
    // It sends one bare Binding request and never retransmits: the time-out
    // only guards a lost datagram.
    const std::string out = run(client + " -p " + std::to_string(server->port()) + " 127.0.0.1", 5);
    EXPECT_TRUE(std::regex_search(out, std::regex("UDP reflexive addr: 127\\.0\\.0\\.1:[1-9][0-9]*"))) << out;
}

}  // namespace
}  // namespace orvane::test
