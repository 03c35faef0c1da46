// The capability notice and the status probe.
#include "server/auth/server_status.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

// The table fixes the motd cut: a text of up to 100 bytes goes out unchanged, and a longer one
// keeps at most 100 bytes, never splits a UTF-8 character, and gets "..." after the cut.
TEST(StatusMotd, CutAtOneHundredBytesOnACharacterBoundary) {
    // A single character of two bytes, used to put a character boundary right at or across byte
    // 100.
    const std::string e_acute = "\xC3\xA9";  // two bytes
    struct Case {
        const char* name;
        std::string motd;
        std::string sent;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"exactly 100 bytes", std::string(100, 'm'), std::string(100, 'm')},
        {"101 bytes", std::string(101, 'm'), std::string(100, 'm') + "..."},
        {"character across the cut", std::string(99, 'm') + e_acute + "tail", std::string(99, 'm') + "..."},
        {"character ending at the cut", std::string(98, 'm') + e_acute + "tail", std::string(98, 'm') + e_acute + "..."},
    };
    for (const Case& c : cases) EXPECT_EQ(status_motd(c.motd), c.sent) << c.name;
}

using StatusProbe = LiveServer;

// The visitor never logs in, so the probe must be answered before login, and online_count counts
// only the logged-in sessions.
TEST_F(StatusProbe, AnsweredBeforeLoginCountingLoggedInSessions) {
    exec("INSERT INTO server_settings (key, value) VALUES ('motd', 'Hello there')");
    server.config.server_name = "Test Realm";
    server.config.max_users = 42;
    TestClient member, waiting, visitor;
    log_in(connect(member), 5, "member");
    const uint32_t waiting_id = connect(waiting);
    log_in(waiting_id, 6, "waiting");
    session(waiting_id).pending_approval = true;  // still counted

    const uint32_t id = connect(visitor);
    server.handle_server_status(session(id));
    auto frame = visitor.await_frame(5000);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->type, static_cast<uint16_t>(MessageType::ServerStatusResponse));
    const auto status = decode<ServerStatusResponse>(*frame);
    EXPECT_EQ(status.server_name, "Test Realm");
    EXPECT_EQ(status.fingerprint, server.config.server_fingerprint);
    EXPECT_FALSE(status.fingerprint.empty());
    // Two: member and waiting are counted, even though waiting is pending approval, and the
    // unauthenticated visitor is not.
    EXPECT_EQ(status.online_count, 2u);
    EXPECT_EQ(status.max_users, 42u);
    EXPECT_EQ(status.protocol_version, 6);
    EXPECT_EQ(status.motd, "Hello there");
}

}  // namespace
}  // namespace orvane::server::test
