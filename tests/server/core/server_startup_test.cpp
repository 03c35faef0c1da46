// Start-up of the server object: identity rows, TLS rules, ports, first pass.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "common/clock.h"
#include "server/auth/auth_manager.h"
#include "server/net/connection_manager.h"
#include "server/db/database.h"
#include "server/core/orvane_server.h"
#include "server/net/udp_socket.h"
#include "server/voice/p2p_relay.h"
#include "server/voice/voice_router.h"
#include "tests/support/live_server.h"
#include "tests/support/test_database.h"

namespace orvane::server::test {
namespace {

// Reads one server_settings row back through the server's own database handle, so a test sees what
// init stored and not only what the server holds in memory; the key is pasted into the SQL text,
// so callers pass fixed setting names.
std::string stored(OrvaneServer& s, const std::string& key) {
    return text(*s.db, "SELECT value FROM server_settings WHERE key = '" + key + "'");
}

// Two servers run in turn on one folder: the first must create the fingerprint, salt, owner row
// and media folder, and the second must reuse the stored fingerprint and salt instead of
// generating new ones.
TEST(ServerStartup, FreshFolderMakesIdentityAndSecondStartKeepsIt) {
    TempDir dir;
    std::string fingerprint, salt;
    {
        // The inner block destroys this server before the second one opens the same database file,
        // so the two never hold it at once.
        OrvaneServer server(server_test_config(dir));
        ASSERT_TRUE(server.init());
        fingerprint = server.config.server_fingerprint;
        salt = server.auth_salt;
        // The fingerprint is four groups of four uppercase hex digits joined by dashes, 19
        // characters in all; the salt is 32 lowercase hex digits.
        EXPECT_TRUE(std::regex_match(fingerprint, std::regex("[0-9A-F]{4}(-[0-9A-F]{4}){3}"))) << fingerprint;
        EXPECT_TRUE(std::regex_match(salt, std::regex("[0-9a-f]{32}"))) << salt;
        EXPECT_EQ(stored(server, "server_fingerprint"), fingerprint);
        EXPECT_EQ(stored(server, "auth_salt"), salt);
        EXPECT_EQ(server.owner_user_id, 1u);
        EXPECT_TRUE(std::filesystem::is_directory(dir.file("media_storage")));
    }
    OrvaneServer again(server_test_config(dir));
    ASSERT_TRUE(again.init());
    EXPECT_EQ(again.config.server_fingerprint, fingerprint);
    EXPECT_EQ(again.auth_salt, salt);
}

// The rows are written before any server opens the folder: init keeps the empty fingerprint row as
// it is, replaces the empty salt with a fresh 32-digit one, and parses the owner id from its text.
TEST(ServerStartup, EmptyFingerprintRowStaysEmptySaltRowIsReplacedOwnerIsRead) {
    TempDir dir;
    {
        // A bare Database seeds the settings table ahead of init and closes at the block's end;
        // INSERT OR REPLACE overwrites any rows that open_and_init may already have made.
        Database db;
        ASSERT_TRUE(open_and_init(db, dir.file("orvane.db")));
        ASSERT_TRUE(db.execute(
            "INSERT OR REPLACE INTO server_settings (key, value) VALUES ('server_fingerprint', ''), ('auth_salt', ''), "
            "('owner_user_id', '7')"));
    }
    OrvaneServer server(server_test_config(dir));
    ASSERT_TRUE(server.init());
    EXPECT_EQ(server.config.server_fingerprint, "");
    EXPECT_EQ(stored(server, "server_fingerprint"), "");
    EXPECT_TRUE(std::regex_match(server.auth_salt, std::regex("[0-9a-f]{32}")));
    EXPECT_EQ(stored(server, "auth_salt"), server.auth_salt);
    EXPECT_EQ(server.owner_user_id, 7u);
}

// With TLS on, the in-memory fingerprint is 39 characters while the stored row keeps the
// 19-character form, so the value derived from the key is not written back to the table.
TEST(ServerStartup, TlsKeyFingerprintIsForThisRunOnly) {
    TempDir dir;
    OrvaneServer server(server_test_config(dir, /*tls=*/true));
    ASSERT_TRUE(server.init());
    EXPECT_TRUE(server.connections->tls_enabled());
    EXPECT_EQ(server.config.server_fingerprint.size(), 39u);
    EXPECT_EQ(stored(server, "server_fingerprint").size(), 19u);
}

// Four combinations of the TLS setting and the plaintext permission; each case uses its own
// folder, so ports and databases never carry over from one case to the next.
TEST(ServerStartup, PlaintextOnlyWhenAllowed) {
    struct Case {
        const char* name;
        bool tls_enabled;
        bool allow_plaintext;
        bool unusable_certificate;
        bool starts;
    };
    const Case cases[] = {
        {"tls off, not allowed", false, false, false, false},
        {"tls off, allowed", false, true, false, true},
        {"tls broken, not allowed", true, false, true, false},
        {"tls broken, allowed", true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ServerConfig config = server_test_config(dir);
        config.tls_enabled = c.tls_enabled;
        config.allow_plaintext = c.allow_plaintext;
        // Junk certificate and key files make TLS set-up fail, so the "tls broken" cases check
        // that the server falls back to plaintext only when allow_plaintext is set.
        if (c.unusable_certificate) {
            std::ofstream(config.tls_cert) << "not a certificate\n";
            std::ofstream(config.tls_key) << "not a key\n";
        }
        OrvaneServer server(config);
        EXPECT_EQ(server.init(), c.starts);
        // Any server that starts here must be serving plaintext, whether TLS was switched off or
        // failed to load.
        if (c.starts) {
            EXPECT_FALSE(server.connections->tls_enabled());
        }
    }
}

// A UDP port already bound elsewhere still lets init succeed, with voice left without a socket,
// while a TCP port the first server is already listening on makes the second server's init fail.
TEST(ServerStartup, OccupiedUdpPortOnlyDisablesVoiceOccupiedTcpPortFails) {
    TempDir dir;
    UdpSocket taken;
    // Binding port 0 lets the system pick a free port, read back with local_port, so the test
    // never depends on a fixed number.
    ASSERT_TRUE(taken.bind(0));
    ServerConfig config = server_test_config(dir);
    config.udp_port = taken.local_port();
    OrvaneServer server(config);
    ASSERT_TRUE(server.init());
    EXPECT_FALSE(server.voice->has_socket());

    TempDir other;
    ServerConfig clash = server_test_config(other);
    // connections->port() gives the first server's real listening port, which the system chose
    // because its config asked for port 0.
    clash.tcp_port = server.connections->port();
    OrvaneServer second(clash);
    EXPECT_FALSE(second.init());
}

// One run_pass after init must stamp every enabled periodic timer and carry out the ban and
// connection-log sweeps on the rows seeded below.
TEST(ServerStartup, FirstPassRunsEveryEnabledTaskAndTheSweepsDoTheirWork) {
    TempDir dir;
    OrvaneServer server(server_test_config(dir));
    ASSERT_TRUE(server.init());
    const auto reg = server.auth->register_user("alice", "credential");
    ASSERT_TRUE(reg.success);
    // now is taken before the pass, so every timer the pass stamps must be at least this value.
    const int64_t now = now_ms();
    const std::string uid = std::to_string(reg.user_id);
    // A user ban that expired one millisecond ago, which the ban sweep must delete.
    ASSERT_TRUE(server.db->execute(("INSERT INTO user_bans (user_id, banned_by, banned_at, expires_at) VALUES (" +
                                    uid + ", " + uid + ", 1, " + std::to_string(now - 1) + ")")
                                       .c_str()));
    ASSERT_TRUE(server.db->execute(("INSERT INTO ip_bans (ip, banned_by, banned_at, expires_at) VALUES "
                                    "('10.0.0.1', 1, 1, " + std::to_string(now - 1) + "), ('10.0.0.2', 1, 1, 0)")
                                       .c_str()));
    // One login 12 hours and one minute old (43200000 ms plus 60000 ms) and one stamped now; after
    // the pass only one row may remain, so the purge removes the older login and keeps the new
    // one.
    ASSERT_TRUE(server.db->execute(("INSERT INTO connection_log (user_id, username, ip, timestamp, action) VALUES "
                                    "(1, 'a', '1.2.3.4', " + std::to_string(now - 43200000 - 60000) +
                                    ", 'login'), (1, 'a', '1.2.3.4', " + std::to_string(now) + ", 'login')")
                                       .c_str()));

    // run_pass is called directly instead of through the server's own loop, so running is set by
    // hand first.
    server.running = true;
    ASSERT_TRUE(server.run_pass());
    for (int64_t timer : {server.last_rate_cleanup_ms, server.last_thread_sweep_ms, server.last_scheduled_sweep_ms,
                          server.last_ban_sweep_ms, server.last_poll_sweep_ms, server.last_role_sweep_ms,
                          server.last_session_check_ms, server.last_conn_log_purge_ms, server.last_mute_check_ms})
        EXPECT_GE(timer, now);
    EXPECT_EQ(server.last_retention_sweep_ms, 0);  // message_retention_days is 0

    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM user_bans"), 0);
    EXPECT_EQ(text(*server.db, "SELECT group_concat(ip) FROM ip_bans"), "10.0.0.2");  // permanent ban stays
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM connection_log"), 1);

    // Once a stop is requested, run_pass returns false, the value a calling loop would stop on.
    server.stop_requested = true;
    EXPECT_FALSE(server.run_pass());
}

// Precedence of settings: a stored row replaces the value the configuration file set, a key listed
// in cli_overrides keeps its command-line value and is written back to the table, and a key with
// no stored row keeps the file's value.
TEST(ServerStartup, StoredRuntimeSettingsBeatTheFileButNotTheCommandLine) {
    TempDir dir;
    {
        Database db;
        ASSERT_TRUE(open_and_init(db, dir.file("orvane.db")));
        ASSERT_TRUE(db.execute(
            "INSERT OR REPLACE INTO server_settings (key, value) VALUES ('thread_expiry_hours', '5'), ('lockdown', '1'), "
            "('server_name', 'Stored'), ('max_video_bitrate_kbps', '900'), ('owner_user_id', '3')"));
    }
    ServerConfig config = server_test_config(dir);
    config.thread_expiry_hours = 77;  // as the configuration file would set them
    config.max_users = 55;
    config.server_name = "From the command line";
    // Marking server_name as set on the command line is what lets it outrank the stored "Stored"
    // row.
    config.cli_overrides.insert("server_name");
    OrvaneServer server(config);
    ASSERT_TRUE(server.init());
    EXPECT_EQ(server.config.thread_expiry_hours, 5);
    EXPECT_EQ(server.config.max_users, 55);  // no stored row: the file's value stays
    EXPECT_TRUE(server.config.lockdown);
    // The stored max_video_bitrate_kbps row reaches both the config and the voice component, so
    // init passes loaded settings on to parts that are already built.
    EXPECT_EQ(server.config.max_video_bitrate, 900u);
    EXPECT_EQ(server.voice->max_video_kbps(), 900u);
    EXPECT_EQ(server.config.server_name, "From the command line");
    EXPECT_EQ(stored(server, "server_name"), "From the command line");
}

// Start-up says only what runs: the STUN port is held but does not answer yet,
// so clients are offered neither it nor the relay; a configured push relay and
// the webhook port are described as they are.
TEST(ServerStartup, LinesAndPeerSettingsSayOnlyWhatRuns) {
    // Binding port 0 and then closing the socket gives a port that was free a moment ago; it
    // serves as the STUN port in the cases that expect an answer.
    UdpSocket probe;
    ASSERT_TRUE(probe.bind(0));
    const uint16_t free_port = probe.local_port();
    probe.close();
    // taken stays bound for the whole loop, so the "STUN port taken" case meets a port that is
    // occupied.
    UdpSocket taken;
    ASSERT_TRUE(taken.bind(0));

    struct Case {
        const char* name;
        int32_t p2p_port;
        bool relay;
        bool push_relay;
        const char* expected_line;  // in standard output or error
        bool answering;             // STUN answers on the port
    };
    const std::string port_text = std::to_string(free_port);
    const std::string stun_line = "[P2P] STUN on UDP port " + port_text + "\n";
    const std::string turn_line = "[P2P] STUN and TURN relay on UDP port " + port_text + "\n";
    // In each case expected_line must appear in the combined output, and the STUN line (or the
    // TURN line when relay is asked for) must appear exactly when answering is true.
    const std::vector<Case> cases = {
        {"STUN only", free_port, false, false, stun_line.c_str(), true},
        {"relay asked for", free_port, true, true, "[push] RelayPushProvider enabled (bundle=b, relay=https://127.0.0.1:1/push)",
         true},
        {"STUN port taken", taken.local_port(), true, false, "[P2P] Could not start STUN/TURN", false},
        {"no STUN port", 0, false, false, "[push] NoOpPushProvider (push disabled on this server)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ServerConfig config = server_test_config(dir);
        config.p2p_port = c.p2p_port;
        config.p2p_relay = c.relay;
        if (c.push_relay) {
            config.push_enabled = true;
            config.push_relay_url = "https://127.0.0.1:1/push";
            config.push_relay_secret = "s";
            config.push_bundle_id = "b";
        }
        // Both streams are captured around construction and init, since start-up lines can go to
        // either one, and they are joined into out before any assertion.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        OrvaneServer server(config);
        const bool started = server.init();
        const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        // Init must succeed even when the STUN port is 0 or occupied, so a STUN failure never
        // stops the server from starting.
        ASSERT_TRUE(started) << out;
        EXPECT_NE(out.find(c.expected_line), std::string::npos) << out;
        EXPECT_EQ(out.find(c.relay ? turn_line : stun_line) != std::string::npos, c.answering) << out;
        // answering_port is the free port only while STUN answers and 0 otherwise; relay_answering
        // also needs the relay to have been asked for.
        EXPECT_EQ(server.p2p_relay->answering_port(), c.answering ? free_port : 0);
        EXPECT_EQ(server.p2p_relay->relay_answering(), c.answering && c.relay);
    }
}

}  // namespace
}  // namespace orvane::server::test
