/*
 * Checks load_config, which turns an argument list into a ServerConfig and an optional
 * exit_status. An empty exit_status means config holds the loaded settings. A set one carries the
 * status of a one-shot action such as --help or --generate-config. Every test runs in a scratch
 * working folder, so orvane_server.ini is the default file looked up. run captures stdout and
 * stderr around a single call so both texts can be compared exactly. Cases cover how options layer
 * over the file, the help text, and how --generate-config and --backup pick a winner.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "server/config/command_line.h"
#include "server/config/config_template.h"
#include "tests/support/temp_dir.h"

using orvane::server::ConfigLoad;
using orvane::server::load_config;
using orvane::server::ServerConfig;
using orvane::test::TempDir;

namespace {

// Everything one load_config call produced: its result and all the text it wrote to each stream.
struct Output {
    ConfigLoad result;
    std::string out;
    std::string err;
};

// Both streams are captured before the call and read after it, so a test can assert that a call
// printed nothing as well as what it printed.
Output run(const std::vector<std::string>& args) {
    Output o;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    o.result = load_config(args);
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    return o;
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace

// Runs inside a scratch folder, so the default file names are its own.
class CommandLine : public testing::Test {
protected:
    // as_working_dir makes the files written by dir.write and the relative paths load_config opens
    // meet in the same folder.
    TempDir dir{TempDir::as_working_dir};
};

// With no file present not even the Loading line is printed, and the empty exit_status means the
// defaults come back for a normal start.
TEST_F(CommandLine, NoArgumentsNoFileGivesDefaultsSilently) {
    const Output o = run({});
    EXPECT_FALSE(o.result.exit_status);
    EXPECT_TRUE(o.result.config == ServerConfig{});
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
}

TEST_F(CommandLine, OptionsOverTheFile) {
    // The default file sets three values and other.ini a different one, so each case can tell
    // which file was actually read.
    dir.write("orvane_server.ini", "tcp_port=1000\nserver_name=FromFile\npassword=filepw\n");
    dir.write("other.ini", "udp_port=1001\n");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::function<void(ServerConfig&)> expect;  // applied to the defaults
    };
    // The settings orvane_server.ini contributes, reused by every case that reads it.
    const auto from_file = [](ServerConfig& c) {
        c.tcp_port = 1000;
        c.server_name = "FromFile";
        c.server_password = "filepw";
    };
    // --config with no value falls back to the default file, while --config other.ini reads only
    // that file, so nothing from orvane_server.ini survives. Options apply after the file, the
    // last repeat wins, and an option left without a value at the end is dropped. A value is taken
    // verbatim even when it looks like an option, so --name --help sets the name instead of
    // printing help; --unknown and x change nothing.
    const Case cases[] = {
        {"file alone", {}, from_file},
        {"--config alone reads the default file", {"--config"}, from_file},
        {"--config names another file", {"--config", "other.ini"}, [](ServerConfig& c) { c.udp_port = 1001; }},
        {"last option wins over the file",
         {"--port", "1", "--port", "2", "--udp-port", "70000"},
         [&](ServerConfig& c) {
             // --udp-port 70000 comes out as 4464, the same value the config file gives for
             // tcp_port=70000 (70000 − 65536).
             from_file(c);
             c.tcp_port = 2;
             c.udp_port = 4464;
         }},
        {"value missing at the end is ignored", {"--port"}, from_file},
        {"a value is not read as an option",
         {"--name", "--help", "--db", "--port", "--media-dir", "m", "--unknown", "x"},
         [&](ServerConfig& c) {
             from_file(c);
             c.server_name = "--help";
             c.db_path = "--port";
             c.media_dir = "m";
             // Only the --name override is listed in cli_overrides; --db and --media-dir set their
             // fields without being recorded there.
             c.cli_overrides = {"server_name"};
         }},
        {"runtime settings are recorded",
         {"--name", "N", "--password", "P", "--edit-window", "5", "--max-voice-bitrate", "64", "--max-video-bitrate",
          "0", "--require-approval", "--no-gif-auto-index", "--port", "3", "--workers", "8"},
         [](ServerConfig& c) {
             c.server_name = "N";
             c.server_password = "P";
             c.message_edit_window_sec = 5;
             c.max_voice_bitrate = 64;
             c.max_video_bitrate = 0;
             c.require_approval = true;
             c.gif_auto_index = false;
             c.tcp_port = 3;
             c.worker_threads = 8;
             // cli_overrides names the runtime settings given on the command line, with the
             // bitrates listed under their _kbps names; --port and --workers are applied but not
             // listed.
             c.cli_overrides = {"server_name",        "server_password",        "message_edit_window_sec",
                                "max_voice_bitrate_kbps", "max_video_bitrate_kbps", "require_approval",
                                "gif_auto_index"};
         }},
        {"plaintext, then TLS files switch TLS back on",
         {"--config", "none.ini", "--no-tls", "--tls-cert", "c.pem", "--tls-key", "k.pem"},
         [](ServerConfig& c) {
             // none.ini does not exist, so the base is the built-in defaults. --no-tls sets
             // allow_plaintext, and the later --tls-cert and --tls-key leave tls_enabled at its
             // default while allow_plaintext stays true.
             c.allow_plaintext = true;
             c.tls_cert = "c.pem";
             c.tls_key = "k.pem";
         }},
        {"network and media options",
         {"--config", "none.ini", "--insecure-allow-plaintext", "--webhook-port", "8443", "--webhook-allow-private",
          "--p2p-relay", "--p2p-port", "-7", "--file-whitelist", "custom", "--allowed-ext", "pdf,.txt",
          "--max-file-size", "0"},
         [](ServerConfig& c) {
             // --insecure-allow-plaintext turns TLS off as well as allowing plaintext. --p2p-port
             // -7 is raised to -1, --allowed-ext gains leading dots, and --max-file-size 0 leaves
             // the default size.
             c.tls_enabled = false;
             c.allow_plaintext = true;
             c.webhook_port = 8443;
             c.outgoing_webhook_allow_private = true;
             c.p2p_relay = true;
             c.p2p_port = -1;
             c.file_whitelist_mode = ServerConfig::FileWhitelistMode::Custom;
             c.allowed_extensions = {".pdf", ".txt"};
         }},
        {"unknown whitelist mode is All", {"--config", "none.ini", "--file-whitelist", "SAFE"}, [](ServerConfig&) {}},
    };
    // want is the defaults with the case's edits applied, so a case states only what it changes.
    // Each case must also leave exit_status empty.
    for (const Case& c : cases) {
        ServerConfig want;
        c.expect(want);
        const Output o = run(c.args);
        EXPECT_FALSE(o.result.exit_status) << c.name;
        EXPECT_TRUE(o.result.config == want) << c.name;
    }
}

// The warning goes to stderr; the other test shows the option still takes effect.
TEST_F(CommandLine, NoTlsIsDeprecated) {
    const Output o = run({"--no-tls"});
    EXPECT_EQ(o.err, "WARNING: --no-tls is deprecated, use --insecure-allow-plaintext\n");
}

// The file is loaded and announced before --help is acted on, and the earlier --port 5 does not
// stop help from exiting with status 0.
TEST_F(CommandLine, HelpPrintsUsageAfterReadingTheFile) {
    dir.write("orvane_server.ini", "tcp_port=1\n");
    const Output o = run({"--port", "5", "-h"});
    ASSERT_TRUE(o.result.exit_status);
    EXPECT_EQ(*o.result.exit_status, 0);
    EXPECT_EQ(o.out, "[Config] Loading orvane_server.ini\n" + orvane::server::usage_text());
    EXPECT_TRUE(o.out.find("  --port <port>        TCP port (default: 7770)\n") != std::string::npos);
    // The deprecated --no-tls is accepted but left out of the usage text.
    EXPECT_EQ(o.out.find("--no-tls"), std::string::npos);
}

// Each one-shot option ends the call with its own status and prints no usage text. A written file
// must hold exactly the template.
TEST_F(CommandLine, OneShotOptions) {
    const std::string template_text = orvane::server::config_template_text();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* written;  // file that must now hold the template, or nullptr
    };
    // Between --generate-config and --backup, the first one in argument order wins, and
    // --generate-config is handled ahead of --help. An output name is taken only when the next
    // argument is not an option, and the --config path is never used as the output. When --backup
    // comes first the call returns 1 and i.ini is not written.
    const Case cases[] = {
        // The first pass sees --generate-config although --password would take it as its value.
        {"inside another option's value", {"--password", "--generate-config"}, 0, "orvane_server.ini"},
        {"next argument is an option", {"--generate-config", "-x"}, 0, "orvane_server.ini"},
        {"named output", {"--generate-config", "mine.ini"}, 0, "mine.ini"},
        {"--config does not name the output", {"--config", "c.ini", "--generate-config"}, 0, "orvane_server.ini"},
        {"before --help", {"--help", "--generate-config", "g.ini"}, 0, "g.ini"},
        {"the first met wins over --backup", {"--generate-config", "h.ini", "--backup", "b.db"}, 0, "h.ini"},
        {"--backup met first", {"--backup", "b.db", "--generate-config", "i.ini"}, 1, nullptr},
        {"unwritable path", {"--generate-config", "no/such/dir.ini"}, 1, nullptr},
    };
    for (const Case& c : cases) {
        // Removing the default file before each case matters: --generate-config refuses to
        // overwrite, so a template left by an earlier case would make the next default-name case
        // exit with 1.
        std::filesystem::remove("orvane_server.ini");
        const Output o = run(c.args);
        ASSERT_TRUE(o.result.exit_status) << c.name;
        EXPECT_EQ(*o.result.exit_status, c.status) << c.name;
        EXPECT_EQ(o.out.find("Usage:"), std::string::npos) << c.name;
        if (c.written != nullptr) {
            EXPECT_EQ(TempDir::read(c.written), template_text) << c.name;
            EXPECT_EQ(o.out, std::string("[Config] Generated default config: ").append(c.written).append("\n"));
        }
    }
    // Neither the --generate-config after a leading --backup nor the backup itself left a file
    // behind.
    EXPECT_FALSE(exists("i.ini"));
    EXPECT_FALSE(exists("b.db"));
}

// An existing target is left byte for byte and reported on stderr, with status 1.
TEST_F(CommandLine, GenerateConfigNeverOverwrites) {
    dir.write("orvane_server.ini", "tcp_port=1\n");
    const Output o = run({"--generate-config"});
    ASSERT_TRUE(o.result.exit_status);
    EXPECT_EQ(*o.result.exit_status, 1);
    EXPECT_EQ(TempDir::read("orvane_server.ini"), "tcp_port=1\n");
    EXPECT_NE(o.err.find("already exists"), std::string::npos) << o.err;
}

TEST_F(CommandLine, IgnoredOneShotOptions) {
    // --backup without a destination and --generate-config taken as the --config path.
    const Output o = run({"--config", "--generate-config", "--backup"});
    EXPECT_FALSE(o.result.exit_status);
    EXPECT_TRUE(o.result.config == ServerConfig{});
    EXPECT_FALSE(exists("orvane_server.ini"));
}
