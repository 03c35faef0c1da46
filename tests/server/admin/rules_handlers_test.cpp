// Setting and accepting the server rules through their handlers: the version
// rules, the stored rows, audit and console lines, and acceptance reaching
// every device of the member.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/protocol/member_admin_records.h"
#include "server/auth/role_manager.h"
#include "server/core/rate_limiter.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

// Calls the rules handlers directly on a live server: admin is given the admin role, and plain has
// no extra role.
class RulesHandlers : public LiveServer {
protected:
    void SetUp() override {
        LiveServer::SetUp();
        admin = member("admin");
        // Without this role, admin's set requests would be refused like plain's.
        ASSERT_TRUE(server.roles->assign_role(admin.session->user_id, ADMIN_ROLE_ID, 0));
        plain = member("plain");
    }

    void set(const std::string& text, bool reaccept) {
        call(&OrvaneServer::handle_server_rules_set, *admin.session, ServerRulesSet{text, reaccept});
    }
    void accept(Peer& p, uint32_t version) {
        call(&OrvaneServer::handle_server_rules_accept, *p.session, ServerRulesAccept{version});
    }
    // The gate states `p` was sent since the last read, and nothing else.
    std::vector<MemberGateState> states(Peer& p) {
        const std::vector<Frame> got = frames_before_pong(*p.client);
        // Any frame that is not a gate state fails the test, so a stray notice or broadcast is
        // caught here.
        for (const Frame& f : got) EXPECT_EQ(f.type, static_cast<uint16_t>(MessageType::MemberGateState));
        return decode_all<MemberGateState>(got, MessageType::MemberGateState);
    }
    std::string stored(const std::string& key) {
        // The key is pasted into the SQL; only the fixed keys used in these tests are passed.
        return text(*server.db, "SELECT value FROM server_settings WHERE key = '" + key + "'");
    }
    // A value of 0 means no acceptance has been stored for that user.
    int64_t accepted_row(Peer& p) {
        return scalar(*server.db,
                      "SELECT rules_accepted_version FROM users WHERE id = " + std::to_string(p.session->user_id));
    }

    Peer admin;
    Peer plain;
};

TEST_F(RulesHandlers, VersionRulesStoredAuditedAndSentToEveryone) {
    // Each step is one set call and describes what memory, the database, the audit log, the
    // console and both members must show afterwards.
    struct Step {
        const char* name;
        std::string sent;
        bool reaccept;
        std::string rules;  // afterwards
        uint32_t version;
        bool plain_accepted;  // in the state the plain member is sent
        std::string audit;    // action|details
        std::string line;
    };
    // The first row shows tabs, spaces and CRLF being trimmed; the removal row has plain accepted
    // because there is nothing to accept; the last row is false because plain never accepted
    // version 2.
    const std::vector<Step> steps = {
        {"first rules give 1", "\t Be kind.\r\n", false, "Be kind.", 1, false, "server_rules_update|version 1",
         "[Server] Rules updated by admin (version 1)\n"},
        {"an edit keeps the version", "Be kind. No spam.", false, "Be kind. No spam.", 1, false,
         "server_rules_update|version 1", "[Server] Rules updated by admin (version 1)\n"},
        {"re-acceptance raises it", "Be kind. No spam.", true, "Be kind. No spam.", 2, false,
         "server_rules_update|version 2, everyone must accept again",
         "[Server] Rules updated by admin (version 2)\n"},
        {"blanks and line breaks remove them", " \r\n\t\n ", true, "", 2, true, "server_rules_remove|",
         "[Server] Rules removed by admin (version 2)\n"},
        {"set again after a removal", "Back.", false, "Back.", 2, false, "server_rules_update|version 2",
         "[Server] Rules updated by admin (version 2)\n"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // Capturing around a single set compares that step's console line alone, and the exact
        // equality rules out any other output.
        testing::internal::CaptureStdout();
        set(s.sent, s.reaccept);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), s.line);
        EXPECT_EQ(server.server_rules.text(), s.rules);
        EXPECT_EQ(server.server_rules.version(), s.version);
        EXPECT_EQ(stored("server_rules"), s.rules);
        EXPECT_EQ(stored("rules_version"), std::to_string(s.version));
        // Only the newest audit row is checked, and it always targets the server with id 0.
        EXPECT_EQ(text(*server.db, "SELECT actor_name || '|' || action || '|' || details || '|' || target_type || "
                                   "'|' || target_id FROM audit_log ORDER BY id DESC LIMIT 1"),
                  "admin|" + s.audit + "|server|0");
        for (Peer* p : {&admin, &plain}) {
            const std::vector<MemberGateState> got = states(*p);
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].rules_text, s.rules);
            EXPECT_EQ(got[0].rules_version, s.version);
            // Admin's state reads accepted in every step; plain's follows the step's
            // plain_accepted value.
            EXPECT_EQ(got[0].rules_accepted, p == &admin || s.plain_accepted);
        }
    }
}

TEST_F(RulesHandlers, TooLongAfterTrimmingChangesNothing) {
    set("Be kind.", false);
    drain_all();
    const int64_t audits = scalar(*server.db, "SELECT COUNT(*) FROM audit_log");
    const std::string e_acute = "\xC3\xA9";  // two bytes, one character
    std::string wide;
    // 4000 two-byte characters make exactly 8000 bytes, which is the limit.
    for (int i = 0; i < 4000; ++i) wide += e_acute;
    // Each case says whether the text fits. The second case is 4001 characters, but its 8001 bytes
    // are refused, so the limit counts bytes even though the notice says characters. The third
    // case trims down to the 8000-byte wide string.
    const std::vector<std::pair<std::string, bool>> cases = {
        {std::string(8001, 'a'), false},
        {wide + "a", false},  // 4001 characters but 8001 bytes
        {" \n" + wide + "\r\n ", true},
    };
    for (const auto& [sent, fits] : cases) {
        SCOPED_TRACE(sent.size());
        set(sent, true);
        const std::vector<Frame> got = frames_before_pong(*admin.client);
        // Either outcome sends admin exactly one frame: a gate state or a notice.
        ASSERT_EQ(got.size(), 1u);
        if (fits) {
            EXPECT_EQ(decode<MemberGateState>(got[0]).rules_text, wide);
            // The case that fits is the last one, so its change to version 2 affects no later
            // case.
            EXPECT_EQ(server.server_rules.version(), 2u);
            continue;
        }
        EXPECT_EQ(decode<ServerNotice>(got[0]).text, "The rules are too long (at most 8000 characters).");
        EXPECT_EQ(server.server_rules.text(), "Be kind.");
        EXPECT_EQ(server.server_rules.version(), 1u);
        EXPECT_EQ(stored("server_rules"), "Be kind.");
        EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM audit_log"), audits);
        // A refusal sends nothing to the other members.
        EXPECT_TRUE(frames_before_pong(*plain.client).empty());
    }
}

TEST_F(RulesHandlers, AcceptingRaisesEveryDeviceOfTheMemberOnly) {
    // A second connection logged in as plain's user, so that plain has two devices.
    Peer second = connect();
    log_in(second.session->id, plain.session->user_id, "plain");
    set("Be kind.", false);
    set("Be kind.", true);
    set("Be kind.", true);
    set("Be kind.", true);  // version 4
    // The first set gives version 1, and each of the three re-acceptances adds 1, which ends at 4.
    drain_all();

    // A stale version, and an undecodable request, store nothing.
    accept(plain, 3);
    std::vector<MemberGateState> got = states(plain);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].rules_accepted);
    EXPECT_EQ(got[0].rules_version, 4u);
    // These two bytes do not decode as a ServerRulesAccept, and the handler sends no reply to
    // either device.
    const std::vector<uint8_t> cut = {4, 0};
    BinaryReader r(cut);
    server.handle_server_rules_accept(*plain.session, r);
    EXPECT_TRUE(states(plain).empty());
    EXPECT_TRUE(states(second).empty());
    EXPECT_EQ(accepted_row(plain), 0);

    const int64_t audits = scalar(*server.db, "SELECT COUNT(*) FROM audit_log");
    // Accepting the current version stores it on the user row, writes no audit row, and updates
    // and notifies every session of plain, but not admin.
    accept(plain, 4);
    EXPECT_EQ(accepted_row(plain), 4);
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM audit_log"), audits);
    for (Peer* p : {&plain, &second}) {
        EXPECT_EQ(p->session->rules_accepted_version, 4u);
        got = states(*p);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_TRUE(got[0].rules_accepted);
    }
    EXPECT_TRUE(states(admin).empty());

    // With no rules an accept stores nothing and answers with the state.
    set("", false);
    drain_all();
    // The version 4 still matches, but with no rules the accept is not stored: admin's row stays
    // 0, even though admin's state has read accepted throughout.
    accept(admin, 4);
    got = states(admin);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].rules_text.empty());
    EXPECT_EQ(accepted_row(admin), 0);
}

// Set and accept share the Rules limit, keyed by user id.
TEST_F(RulesHandlers, BothRequestsAreHeldToTheRulesRate) {
    set("Be kind.", false);
    drain_all();
    // Calls allow until it refuses, which uses up each user's allowance before the requests are
    // made.
    for (Peer* p : {&admin, &plain})
        while (server.rate_limiter->allow(Rate::Rules, std::to_string(p->session->user_id))) {
        }
    set("Be unkind.", true);
    const std::vector<Frame> got = frames_before_pong(*admin.client);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(decode<ServerNotice>(got[0]).text, "You are changing the server rules too fast. Please wait.");
    EXPECT_EQ(server.server_rules.text(), "Be kind.");
    EXPECT_EQ(server.server_rules.version(), 1u);
    // A rate-limited accept is silent: plain gets no frame, and nothing is stored.
    accept(plain, 1);
    EXPECT_TRUE(states(plain).empty());
    EXPECT_EQ(accepted_row(plain), 0);
}

}  // namespace
}  // namespace orvane::server::test
