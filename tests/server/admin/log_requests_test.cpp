// Audit-log and connection-log pages through their handlers, the purge's
// edge, and who gets nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/protocol/moderation_records.h"
#include "server/admin/log_store.h"
#include "server/auth/permissions.h"
#include "server/auth/role_manager.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

// Fixture with two logged-in members: reader gets a fresh role carrying VIEW_AUDIT_LOG, plain gets
// no role. Any failed assertion here stops the test before it runs.
class LogRequests : public LiveServer {
protected:
    void SetUp() override {
        LiveServer::SetUp();
        reader = member("reader");
        plain = member("plain");
        ASSERT_TRUE(reader.session && plain.session);
        auditor = server.roles->create_role("Auditor", VIEW_AUDIT_LOG, "#ffffff", 1);
        ASSERT_NE(auditor, 0u);
        // The role is granted after login, so the handlers must look the right up when a request
        // arrives; the last test relies on this when it removes the role again.
        ASSERT_TRUE(server.roles->assign_role(reader.session->user_id, auditor, 0));
    }

    // Runs the handler as reader and waits on reader's own client for the answer, so each helper
    // call reads exactly one page.
    AuditLogResponse audit(const AuditLogRequest& request) {
        call(&OrvaneServer::handle_audit_log_request, *reader.session, request);
        return next_record<AuditLogResponse>(*reader.client, MessageType::AuditLogResponse);
    }
    ConnectionLogResponse connections(const ConnectionLogRequest& request) {
        call(&OrvaneServer::handle_connection_log_request, *reader.session, request);
        return next_record<ConnectionLogResponse>(*reader.client, MessageType::ConnectionLogResponse);
    }

    Peer reader, plain;
    uint32_t auditor = 0;
};

// Rows 1..250; odd ids are kicks, even ids bans.
void fill_audit(OrvaneServer& server) {
    // Row i gets target id 100 + i, so the newest row, 250, is even: a ban on target 350, which
    // the field check below expects.
    for (int i = 1; i <= 250; ++i)
        server.log_audit(7, "mod", i % 2 ? "user_kick" : "user_ban", "user", 100 + i, "target", "why");
}

// With ids 1..250 and pages newest first: limits 0 and 201 both fall back to 50 (250..201), while
// 200 is honoured, so 200 is the largest accepted. "before id 100", limit 3, gives 99, 98, 97. The
// filter must equal the action exactly, letter case included. "user_kick" before 10 keeps only the
// odd ids 9, 7, 5, 3, 1, which is five rows. UINT64_MAX as before_id still yields row 250 and not
// an empty page.
TEST_F(LogRequests, AuditPagesByLimitBeforeIdAndExactFilter) {
    fill_audit(server);
    struct Case {
        const char* name;
        uint16_t limit;
        uint64_t before_id;
        const char* filter;
        size_t count;
        uint64_t first, last;  // ids, when count > 0
    };
    const std::vector<Case> cases = {
        {"limit 0 becomes 50", 0, 0, "", 50, 250, 201},
        {"limit 1", 1, 0, "", 1, 250, 250},
        {"limit 200", 200, 0, "", 200, 250, 51},
        {"limit 201 becomes 50", 201, 0, "", 50, 250, 201},
        {"before id 1", 200, 1, "", 0, 0, 0},
        {"before id 100", 3, 100, "", 3, 99, 97},
        {"filter matching nothing", 200, 0, "user_mute", 0, 0, 0},
        {"filter in other letter case", 200, 0, "USER_KICK", 0, 0, 0},
        {"filter that is a prefix", 200, 0, "user_k", 0, 0, 0},
        {"before id with a filter", 200, 10, "user_kick", 5, 9, 1},
        {"before id above every signed id", 1, UINT64_MAX, "", 1, 250, 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Copied once so the per-row check compares std::string to std::string and can test for
        // emptiness.
        const std::string filter = c.filter;
        const AuditLogResponse page = audit({c.limit, c.before_id, filter});
        ASSERT_EQ(page.entries.size(), c.count);
        if (c.count == 0) continue;
        EXPECT_EQ(page.entries.front().id, c.first);
        EXPECT_EQ(page.entries.back().id, c.last);
        // Ids must fall strictly from row to row, which proves both the order and that no row
        // repeats.
        for (size_t i = 1; i < page.entries.size(); ++i) EXPECT_LT(page.entries[i].id, page.entries[i - 1].id);
        for (const AuditLogEntry& e : page.entries) {
            if (!filter.empty()) {
                EXPECT_EQ(e.action, filter);
            }
        }
    }

    // Reads the single newest row to check that every stored field comes back unchanged.
    const AuditLogEntry newest = audit({1, 0, ""}).entries.at(0);
    EXPECT_EQ(newest.actor_id, 7u);
    EXPECT_EQ(newest.actor_name, "mod");
    EXPECT_EQ(newest.action, "user_ban");
    EXPECT_EQ(newest.target_type, "user");
    EXPECT_EQ(newest.target_id, 350u);
    EXPECT_EQ(newest.target_name, "target");
    EXPECT_EQ(newest.details, "why");
    // The stored timestamp is in milliseconds on the same clock as now_ms; a one-minute tolerance
    // absorbs the test's run time.
    EXPECT_LE(std::abs(newest.timestamp - now_ms()), 60000);
}

// Unlike the audit page, limit 0 here gives an empty page rather than a default. Any limit above
// 500, up to 65535, is cut to 500 and not reset. "before id 3" leaves ids 2 and 1, so the page
// holds two rows and starts at 2.
TEST_F(LogRequests, ConnectionPagesByLimitAndBeforeId) {
    // Odd ids are logins and even ids logouts, so the newest row, 600, is a logout.
    for (int i = 1; i <= 600; ++i) server.log_connection(9, "nina", "10.0.0.9", i % 2 ? "login" : "logout");
    struct Case {
        const char* name;
        ConnectionLogRequest request;
        size_t count;
        uint64_t first;
    };
    // The fixture's own logins wrote no rows: the log holds ids 1..600.
    const std::vector<Case> cases = {
        {"limit 0 is an empty page", {0, 0}, 0, 0},
        {"limit 1", {1, 0}, 1, 600},
        {"limit 500", {500, 0}, 500, 600},
        {"limit 501 becomes 500", {501, 0}, 500, 600},
        {"limit 65535 becomes 500", {65535, 0}, 500, 600},
        {"before id 3", {10, 3}, 2, 2},
        {"before id 1", {10, 1}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ConnectionLogResponse page = connections(c.request);
        ASSERT_EQ(page.entries.size(), c.count);
        // Only the first id is checked; order was already covered by the audit cases.
        if (c.count) {
            EXPECT_EQ(page.entries.front().id, c.first);
        }
    }
    const ConnectionLogEntry e = connections({1, 0}).entries.at(0);
    EXPECT_EQ(e.user_id, 9u);
    EXPECT_EQ(e.username, "nina");
    EXPECT_EQ(e.ip, "10.0.0.9");
    EXPECT_EQ(e.action, "logout");
}

// Rows go in through raw SQL with a fixed now, so the wall clock plays no part. The row exactly
// CONNECTION_LOG_KEEP_MS old survives and the one a millisecond older is purged, which makes the
// age limit inclusive.
TEST_F(LogRequests, PurgeKeepsARowExactlyTwelveHoursOld) {
    const int64_t now = 1'700'000'000'000;
    exec("INSERT INTO connection_log (user_id, username, ip, timestamp, action) VALUES "
         "(1, 'kept', '1.2.3.4', " + std::to_string(now - admin::CONNECTION_LOG_KEEP_MS) + ", 'login'), "
         "(1, 'gone', '1.2.3.4', " + std::to_string(now - admin::CONNECTION_LOG_KEEP_MS - 1) + ", 'login')");
    // 43200000 ms is twelve hours, the age the test's name relies on.
    ASSERT_EQ(admin::CONNECTION_LOG_KEEP_MS, 43200000);
    admin::purge_connection_log(*server.db, now);
    EXPECT_EQ(log_rows("kept", "login"), 1);
    EXPECT_EQ(log_rows("gone", "login"), 0);
}

// plain holds no log right, so neither handler may answer; the check expects no frame to reach its
// client ahead of the pong.
TEST_F(LogRequests, NothingWithoutTheRightOrForABrokenRequest) {
    fill_audit(server);
    server.log_connection(9, "nina", "10.0.0.9", "login");
    call(&OrvaneServer::handle_audit_log_request, *plain.session, AuditLogRequest{10, 0, ""});
    call(&OrvaneServer::handle_connection_log_request, *plain.session, ConnectionLogRequest{10, 0});
    EXPECT_TRUE(frames_before_pong(*plain.client).empty());

    // Cut short: limit only.
    const std::vector<uint8_t> limit_only = {5, 0};
    // Each handler gets the truncated bytes straight through a BinaryReader, bypassing call()'s
    // encoding. A fresh reader is built for each handler because reading consumes it.
    for (auto handler : {&OrvaneServer::handle_audit_log_request, &OrvaneServer::handle_connection_log_request}) {
        BinaryReader r(limit_only);
        (server.*handler)(*reader.session, r);
    }
    // reader holds the right at this point, so its silence shows that a short request is dropped
    // rather than answered with a page.
    EXPECT_TRUE(frames_before_pong(*reader.client).empty());

    // The same member once the right is gone.
    ASSERT_TRUE(server.roles->remove_role(reader.session->user_id, auditor));
    call(&OrvaneServer::handle_audit_log_request, *reader.session, AuditLogRequest{10, 0, ""});
    call(&OrvaneServer::handle_connection_log_request, *reader.session, ConnectionLogRequest{10, 0});
    EXPECT_TRUE(frames_before_pong(*reader.client).empty());
}

// With both tables dropped each query fails. The audit handler then sends nothing, while the
// connection handler still answers with an empty page, so exactly one frame arrives.
TEST_F(LogRequests, AFailingQueryGivesNoAuditPageAndAnEmptyConnectionPage) {
    exec("DROP TABLE audit_log");
    exec("DROP TABLE connection_log");
    call(&OrvaneServer::handle_audit_log_request, *reader.session, AuditLogRequest{10, 0, ""});
    call(&OrvaneServer::handle_connection_log_request, *reader.session, ConnectionLogRequest{10, 0});
    const std::vector<Frame> got = frames_before_pong(*reader.client);
    ASSERT_EQ(types_of(got), std::vector<uint16_t>{static_cast<uint16_t>(MessageType::ConnectionLogResponse)});
    EXPECT_TRUE(decode<ConnectionLogResponse>(got[0]).entries.empty());
}

}  // namespace
}  // namespace orvane::server::test
