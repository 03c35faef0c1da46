// The real binary: start in a fresh folder, greet over TLS, stop on SIGTERM.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/protocol/auth_records.h"
#include "common/protocol/message_type.h"
#include "tests/support/e2e_member.h"
#include "tests/support/server_process.h"
#include "tests/support/test_client.h"

namespace orvane::test {
namespace {

TEST(ServerLifecycleE2E, GreetsOverTlsAndStopsOnSigterm) {
    ServerProcess server;
    // ephemeral_ports supplies the start arguments, and tcp_port must then report a nonzero port
    // that the client can reach.
    ASSERT_TRUE(server.start(ephemeral_ports())) << server.output();
    ASSERT_NE(server.tcp_port(), 0) << server.output();
    // The banner line is matched with its two leading spaces and its padding, so any change to the
    // startup banner's layout breaks this check.
    EXPECT_NE(server.stdout_text().find("  TLS:      enabled"), std::string::npos);

    TestClient client;
    ASSERT_TRUE(client.connect(server.tcp_port()));
    const auto hello = client.read_greeting();
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->type, static_cast<uint16_t>(MessageType::ServerHello));
    // The protocol version is checked twice: once in the frame header and once in the decoded
    // ServerHello record.
    EXPECT_EQ(hello->protocol, PROTOCOL_VERSION);
    ServerHello record;
    auto reader = hello->reader();
    ASSERT_TRUE(deserialize(reader, record));
    EXPECT_EQ(record.protocol_version, PROTOCOL_VERSION);
    // The salt handed to clients in the greeting must be exactly 32 bytes.
    EXPECT_EQ(record.auth_salt.size(), 32u);

    EXPECT_EQ(server.stop(), 0);
    const std::string out = server.stdout_text();
    // The three log lines are located by their offsets in stdout; the EXPECT_LT checks below then
    // require the signal line first, the shutdown start next and completion last.
    const size_t signal_line = out.find("Received shutdown signal");
    const size_t shutting = out.find("Shutting down server...");
    const size_t complete = out.find("Server shutdown complete");
    ASSERT_NE(signal_line, std::string::npos) << out;
    ASSERT_NE(shutting, std::string::npos) << out;
    ASSERT_NE(complete, std::string::npos) << out;
    EXPECT_LT(signal_line, shutting);
    EXPECT_LT(shutting, complete);
}

TEST(ServerLifecycleE2E, SecondStartKeepsIdentityAndFingerprintLine) {
    ServerProcess first;
    ASSERT_TRUE(first.start(ephemeral_ports())) << first.output();
    TestClient c1;
    ASSERT_TRUE(c1.connect(first.tcp_port()));
    const auto hello1 = c1.read_greeting();
    ASSERT_TRUE(hello1);
    ASSERT_EQ(first.stop(), 0);

    // The same folder: the database and the certificate of the first run.
    ServerProcess second;
    // Per the comment above, the second process runs in the first one's folder and reuses its
    // database and certificate.
    ASSERT_TRUE(second.start(reuse_folder(first))) << second.output();
    TestClient c2;
    ASSERT_TRUE(c2.connect(second.tcp_port()));
    const auto hello2 = c2.read_greeting();
    ASSERT_TRUE(hello2);
    // The whole greeting payload is compared, so the protocol version and the auth salt must both
    // survive a restart.
    EXPECT_EQ(hello1->payload, hello2->payload);  // same auth salt

    // Returns the text from the prefix up to, but not including, the next newline, or an empty
    // string if the prefix is absent; with no newline after it, find yields npos and substr takes
    // the rest of the output.
    auto line = [](const std::string& out, const std::string& prefix) {
        const size_t at = out.find(prefix);
        return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
    };
    EXPECT_EQ(line(first.stdout_text(), "[Server] Fingerprint:"), line(second.stdout_text(), "[Server] Fingerprint:"));
    EXPECT_EQ(line(first.stdout_text(), "[TLS] Key fingerprint:"),
              line(second.stdout_text(), "[TLS] Key fingerprint:"));
    // A second run must load the existing certificate rather than generating a new self-signed
    // one.
    EXPECT_EQ(second.stdout_text().find("Generating self-signed"), std::string::npos);
    EXPECT_EQ(second.stop(), 0);
}

TEST(ServerLifecycleE2E, FailedStartExitsWithOne) {
    ServerProcess server;
    // TLS switched off without the permission to run in plaintext.
    {
        std::ofstream ini(server.dir().file("plain.ini"));
        ini << "tls_enabled=false\n";
    }
    // The config option is appended after the port arguments so both sets reach the same start
    // call.
    std::vector<std::string> args = ephemeral_ports();
    args.insert(args.end(), {"--config", server.dir().file("plain.ini")});
    EXPECT_FALSE(server.start(args));
    // start returns false for a server that fails to initialize, and wait_exit then reports exit
    // code 1.
    EXPECT_EQ(server.wait_exit(), 1);
    const std::string err = server.stderr_text();
    const size_t fatal = err.find("[TLS] FATAL: TLS disabled but --insecure-allow-plaintext not set.");
    const size_t failed = err.find("Failed to initialize server");
    ASSERT_NE(fatal, std::string::npos) << server.output();
    ASSERT_NE(failed, std::string::npos) << server.output();
    // The specific TLS fatal line must come before the generic initialization failure in stderr.
    EXPECT_LT(fatal, failed);
}

// A certificate that cannot be written fails the start without leaving the
// key behind, so the next start makes a whole new pair.
TEST(ServerLifecycleE2E, HalfWrittenPairDoesNotBlockTheNextStart) {
    ServerProcess first;
    const std::string dir = first.dir().path().string();
    // Root may write anywhere: a directory in the way is what fails the write.
    std::filesystem::create_directory(dir + "/server.crt.tmp");
    std::vector<std::string> paths = ephemeral_ports();
    // The same certificate and key paths are passed to both starts, so the second run looks
    // exactly where the first one failed.
    paths.insert(paths.end(), {"--tls-cert", dir + "/server.crt", "--tls-key", dir + "/server.key"});
    EXPECT_FALSE(first.start(paths));
    EXPECT_EQ(first.wait_exit(), 1);
    EXPECT_NE(first.stderr_text().find("[TLS] Failed to generate/find TLS certificate"), std::string::npos)
        << first.output();
    // After the failed write, neither the key, the certificate, nor the key's temporary file may
    // remain, so nothing half-made is picked up later.
    EXPECT_FALSE(std::filesystem::exists(dir + "/server.key"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/server.crt"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/server.key.tmp"));

    // With the blocking directory gone, the same arguments must start, create the pair and greet a
    // client.
    std::filesystem::remove(dir + "/server.crt.tmp");
    ServerProcess second;
    ASSERT_TRUE(second.start(paths)) << second.output();
    TestClient client;
    ASSERT_TRUE(client.connect(second.tcp_port()));
    EXPECT_TRUE(client.read_greeting());
    EXPECT_EQ(second.stop(), 0);
}

}  // namespace
}  // namespace orvane::test
