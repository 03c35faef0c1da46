/*
 * Checks load_config_file, which reads key=value lines from an ini file into an existing
 * ServerConfig. Only the fields whose keys appear with acceptable values are changed. Each
 * LinesAndValues case goes through load_text: its text is written to a fresh temporary file and
 * loaded over the defaults. The result is compared with the defaults after the case's edits. Other
 * tests pin the printed output and check that the bundled template reads back as the defaults
 * without holding any credential.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <sstream>
#include <string>

#include "server/config/config_file.h"
#include "server/config/config_template.h"
#include "tests/support/temp_dir.h"

using orvane::ServerThemeColor;
using orvane::server::load_config_file;
using orvane::server::ServerConfig;
using orvane::test::TempDir;
// One-letter values are assigned as strings: GCC 12 misreads the inlined copy
// of a one-character literal as an overlapping memcpy (-Wrestrict).
using namespace std::string_literals;

namespace {

// One file text, and the edits to the defaults that loading it must produce.
struct FileCase {
    const char* name;
    std::string text;
    std::function<void(ServerConfig&)> expect;  // applied to the defaults
};

// A new TempDir per call keeps the cases' files apart. The captured output is thrown away because
// these cases check only the resulting config.
ServerConfig load_text(const std::string& text) {
    TempDir dir;
    ServerConfig config;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    load_config_file(dir.write("server.ini", text), config);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    return config;
}

}  // namespace

// Extension lists are split on commas with blanks trimmed, empty items skipped and a dot added
// where missing, keeping case and repeats; an empty value restores the default list.
// file_whitelist_mode accepts lowercase custom, while other spellings leave the default mode.
TEST(ConfigFile, LinesAndValues) {
    using Mode = ServerConfig::FileWhitelistMode;
    // A # starts a comment anywhere in a line. Spaces around key and value are trimmed but tabs
    // are kept, and a trailing \r is dropped. Keys match exactly and case-sensitively, and only
    // the first = splits key from value. A later line for the same key replaces an earlier one,
    // and an empty value is applied as an empty string.
    const FileCase cases[] = {
        {"comment cuts a value", "password=abc#def\n# tcp_port=1\n", [](ServerConfig& c) { c.server_password = "abc"; }},
        {"blanks around key, equals and value", "   tcp_port   =   7000   \n", [](ServerConfig& c) { c.tcp_port = 7000; }},
        {"tabs are kept", "server_name = \tMy\t \n", [](ServerConfig& c) { c.server_name = "\tMy\t"; }},
        {"CRLF line ends", "udp_port=9000\r\nmedia_dir=m\r\n",
         [](ServerConfig& c) {
             c.udp_port = 9000;
             c.media_dir = "m"s;
         }},
        {"no equals sign, wrong case, unknown key", "tcp_port\nTCP_PORT=1\nnot_a_key=3\n\n", [](ServerConfig&) {}},
        {"later line wins, later = belongs to the value", "tcp_port=1\ntcp_port=2\npassword=a=b\n",
         [](ServerConfig& c) {
             c.tcp_port = 2;
             c.server_password = "a=b";
         }},
        {"empty string value", "tls_cert=\n", [](ServerConfig& c) { c.tls_cert = ""; }},
        {"ports", "tcp_port=70000\nwebhook_port=-1\np2p_port=70000\n",
         [](ServerConfig& c) {
             // tcp_port and webhook_port come out as a 16-bit wrap would give them (70000 − 65536
             // = 4464, and -1 becomes 65535). p2p_port is clamped instead, to 65535 here and to -1
             // from below in the next case.
             c.tcp_port = 4464;
             c.webhook_port = 65535;
             c.p2p_port = 65535;
         }},
        {"p2p port below -1", "p2p_port=-5\n", [](ServerConfig& c) { c.p2p_port = -1; }},
        {"numbers", "max_users=abc\nmessage_edit_window_sec= 12abc\nworker_threads=99999999999999999999\n"
                    "message_retention_days=-4\nmax_video_bitrate=-1\n",
         [](ServerConfig& c) {
             // A number is read from its leading part: "abc" gives 0 and " 12abc" gives 12. An
             // overflowing worker count saturates at INT32_MAX. A negative retention period is
             // kept, while a negative video bitrate is raised to 0.
             c.max_users = 0;
             c.message_edit_window_sec = 12;
             c.worker_threads = INT32_MAX;
             c.message_retention_days = -4;
             c.max_video_bitrate = 0;
         }},
        {"lower bounds", "max_file_size_mb=0\nmax_conns_per_ip=0\np2p_max_relays=-3\n",
         [](ServerConfig& c) {
             // Below the minimum, a zero file size falls back to 100, and zero or negative
             // connection and relay limits are raised to 1.
             c.max_file_size_mb = 100;
             c.max_conns_per_ip = 1;
             c.p2p_max_relays = 1;
         }},
        {"booleans", "tls_enabled=yes\ngif_auto_index=TRUE\nrequire_approval=1\np2p_enabled=\npush_enabled=true\n",
         [](ServerConfig& c) {
             // Only "1" and lowercase "true" read as true; "yes", "TRUE" and an empty value all
             // read as false.
             c.tls_enabled = false;
             c.gif_auto_index = false;
             c.require_approval = true;
             c.p2p_enabled = false;
             c.push_enabled = true;
         }},
        {"whitelist mode custom", "file_whitelist_mode=custom\n",
         [](ServerConfig& c) { c.file_whitelist_mode = Mode::Custom; }},
        {"whitelist mode is case-sensitive", "file_whitelist_mode=safe\nfile_whitelist_mode=Safe\n",
         [](ServerConfig&) {}},
        {"extension list", "allowed_extensions=pdf, .txt,,doc ,PDF,pdf\n",
         [](ServerConfig& c) { c.allowed_extensions = {".pdf", ".txt", ".doc", ".PDF", ".pdf"}; }},
        {"empty extension list empties", "allowed_extensions=.a\nallowed_extensions=\n", [](ServerConfig&) {}},
        {"relay ports", "p2p_relay_ports=49160-49200\n",
         [](ServerConfig& c) {
             // A relay range is two numbers joined by a dash. In the next case a zero start, a
             // reversed pair, an end past 65535, a single number and letters are each refused,
             // keeping the defaults.
             c.p2p_relay_port_min = 49160;
             c.p2p_relay_port_max = 49200;
         }},
        {"bad relay ports", "p2p_relay_ports=0-100\np2p_relay_ports=200-100\np2p_relay_ports=10-70000\n"
                            "p2p_relay_ports=10\np2p_relay_ports=a-b\n",
         [](ServerConfig&) {}},
        {"rate limits", "rl_login=2,8\nrl_join= 1.5 , 4x\nrl_message=3\n",
         [](ServerConfig& c) {
             // A rate limit needs two comma-separated numbers, each read from its leading part
             // ("4x" gives 4), so a lone number is ignored. The next case also refuses a zero or
             // negative first value, a second value of 0.5, non-numbers and nan.
             c.rl_login = {2, 8};
             c.rl_join = {1.5, 4};
         }},
        // Refused: they would lock a category out for good.
        {"unusable rate limits keep the default",
         "rl_media=abc,def\nrl_friend=0,5\nrl_register=1,0.5\nrl_dm_create=-1,5\nrl_login=nan,5\n",
         [](ServerConfig&) {}},
        {"theme lines accumulate in order",
         "theme_name=Dark\ntheme_button=0.5,0.2,0.8,1\ntheme_text=1, 1, 1, 1\ntheme_button=0,0,0,0.5\n"
         "theme_border=0.1,0.2,0.3\ntheme_=1,2,3,4\n",
         [](ServerConfig& c) {
             // Each theme_<name> line with four numbers appends a color in file order, even for a
             // repeated name. Three numbers, or no name after theme_, are skipped.
             c.theme_name = "Dark";
             c.theme_colors = {{"button", 0.5f, 0.2f, 0.8f, 1}, {"text", 1, 1, 1, 1}, {"button", 0, 0, 0, 0.5f}};
         }},
        {"remaining text keys",
         "db_path=x.db\ntls_key=k.pem\np2p_external_address=h\np2p_public_stun=stun:a:1\npush_relay_url=u\n"
         "push_relay_secret=s\npush_bundle_id=b\nallow_plaintext=1\noutgoing_webhook_allow_private=true\n"
         "p2p_relay=1\np2p_public_stun_fallback=1\nmax_voice_bitrate=64\nlink_preview_contact_url=https://c.example/about\n"
         "oembed_a_domain=a.test\noembed_a_short_domain=\noembed_a_endpoint=127.0.0.1:8443\n"
         "oembed_b_domain=b.test\noembed_b_endpoint=api.b.test\n",
         [](ServerConfig& c) {
             // Plain text keys take their value as is, including an empty one and text holding
             // colons or a port.
             c.db_path = "x.db";
             c.tls_key = "k.pem";
             c.p2p_external_address = "h"s;
             c.p2p_public_stun = "stun:a:1";
             c.push_relay_url = "u"s;
             c.push_relay_secret = "s"s;
             c.push_bundle_id = "b"s;
             c.allow_plaintext = true;
             c.outgoing_webhook_allow_private = true;
             c.p2p_relay = true;
             c.p2p_public_stun_fallback = true;
             c.max_voice_bitrate = 64;
             c.link_preview_contact_url = "https://c.example/about"s;
             c.oembed_a_domain = "a.test"s;
             c.oembed_a_short_domain = ""s;
             c.oembed_a_endpoint = "127.0.0.1:8443"s;
             c.oembed_b_domain = "b.test"s;
             c.oembed_b_endpoint = "api.b.test"s;
         }},
    };
    // Whole configs are compared, so a case also fails if loading touches any field it did not
    // list.
    for (const FileCase& c : cases) {
        ServerConfig want;
        c.expect(want);
        EXPECT_TRUE(load_text(c.text) == want) << c.name;
    }
}

// tcp_port is set beforehand so the check proves that a missing file leaves the config as it was
// rather than resetting it.
TEST(ConfigFile, MissingFileChangesNothingAndPrintsNothing) {
    TempDir dir;
    ServerConfig config;
    config.tcp_port = 1234;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    load_config_file(dir.file("absent.ini"), config);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ServerConfig want;
    want.tcp_port = 1234;
    EXPECT_TRUE(config == want);
}

TEST(ConfigFile, WarnsAboutRefusedRateLimitsAndOutOfRangePorts) {
    TempDir dir;
    ServerConfig config;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Two refused values give two stderr lines: the rate limit line is quoted and the port is
    // named with its number. The following in-range tcp_port=65535 adds nothing, and stdout holds
    // only the Loading line with the full path.
    load_config_file(dir.write("w.ini", "rl_friend=0,5\ntcp_port=70000\ntcp_port=65535\n"), config);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, std::string("[Config] Loading ").append(dir.file("w.ini")).append("\n"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("rl_friend=0,5"), std::string::npos) << err;
    EXPECT_NE(err.find("tcp_port: port 70000"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;  // an in-range port is not reported
}

// The template must read back as the built-in defaults and carry no secret.
TEST(ConfigFile, TemplateReadsBackAsDefaults) {
    // The template goes through the same loader as a user file, so any line in it that differs
    // from the built-in defaults fails this check.
    const std::string text = orvane::server::config_template_text();
    EXPECT_TRUE(load_text(text) == ServerConfig{});

    std::istringstream lines(text);
    std::string line;
    int count = 0;
    // Every secret or password line must be commented out and end right after the equals sign, so
    // a copy of the template never carries a credential.
    while (std::getline(lines, line)) {
        ++count;
        if (line.starts_with("rl_")) continue;  // rate limits, "rl_account_secret" among them
        if (line.find("secret=") != std::string::npos || line.find("password=") != std::string::npos) {
            EXPECT_EQ(line.front(), '#') << line;
            EXPECT_EQ(line.back(), '=') << line;
        }
    }
    // 118 is the template's exact line count, so adding or removing a template line means updating
    // it.
    EXPECT_EQ(count, 118);
}
