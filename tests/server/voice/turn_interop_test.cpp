// Interoperation with coturn's client utilities (never its server), unpacked
// under build/turnutils by scripts/turn-utils; skipped when they are absent.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>

#include <cstdio>
#include <vector>
#include <regex>
#include <string>

#include "server/voice/turn_server.h"
#include "tests/support/free_port.h"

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

// A program running beside the test, ended (SIGTERM, reaped) with it.
class Spawned {
public:
    explicit Spawned(const std::vector<std::string>& args) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Spawned() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    bool running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};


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

// turnutils_uclient through our relay to turnutils_peer (an echo) by
// channels, by Send/Data indications, and client to client; and refused at
// ChannelBind when the peer filter is on.
TEST(TurnInterop, UclientRelaysWithoutLoss) {
    const std::string uclient = kUtils + "turnutils_uclient", peer = kUtils + "turnutils_peer";
    if (::access(uclient.c_str(), X_OK) != 0 || ::access(peer.c_str(), X_OK) != 0)
        GTEST_SKIP() << "no " << uclient << " (scripts/turn-utils puts it there)";
    const uint16_t peer_port = free_udp_port();
    Spawned echo({peer, "-L", "127.0.0.1", "-p", std::to_string(peer_port)});
    ASSERT_TRUE(echo.running());

    for (const bool allow_private : {true, false}) {
        server::TurnServerConfig c;
        c.realm = "mivra";
        c.max_allocations = 16;
        c.allow_private = allow_private;
        testing::internal::CaptureStdout();
        auto server = server::TurnServer::create(c);
        testing::internal::GetCapturedStdout();
        ASSERT_NE(server, nullptr);
        for (const char* mode : {"", " -s", " -y"}) {
            // Fresh credentials each run: the utility leaves its allocations to
            // expire, and client to client it holds more than two at once.
            const std::string user = "mivra-interop" + std::string(mode).substr(std::string(mode).empty() ? 0 : 2);
            ASSERT_TRUE(server->add_credentials(user, "secret", 4, 600000));
            const std::string out = run(uclient + " -c -e 127.0.0.1 -r " + std::to_string(peer_port) + " -u " + user +
                                            " -w secret -p " + std::to_string(server->port()) + " -n 50 -m 1" + mode +
                                            " 127.0.0.1",
                                        30);
            SCOPED_TRACE(std::string("mode '") + mode + "', allow_private " + (allow_private ? "on" : "off"));
            if (allow_private) {
                EXPECT_NE(out.find("Total lost packets 0 (0.000000%)"), std::string::npos) << out;
            } else {
                // Loopback peers are refused: the run stops at its first
                // permission or channel (403).
                EXPECT_EQ(out.find("Total lost packets 0 (0.000000%)"), std::string::npos) << out;
                EXPECT_NE(out.find("403"), std::string::npos) << out;
            }
        }
    }
}

}  // namespace
}  // namespace orvane::test
