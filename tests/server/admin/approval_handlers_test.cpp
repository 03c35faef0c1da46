// Approve and deny through their handlers: typed refusals that change nothing,
// a denial that cannot delete the account, the audit rows and console lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/protocol/moderation_records.h"
#include "server/auth/permissions.h"
#include "server/auth/role_manager.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

class ApprovalHandlers : public LiveServer {
protected:
    void SetUp() override {
        LiveServer::SetUp();
        admin = member("admin");
        ASSERT_TRUE(admin.session);
        ASSERT_TRUE(server.roles->assign_role(admin.session->user_id, ADMIN_ROLE_ID, 0));
    }

    UserApproveResponse approve(Peer& caller, uint32_t user_id) {
        call(&OrvaneServer::handle_user_approve, *caller.session, UserApproveRequest{user_id});
        return next_record<UserApproveResponse>(*caller.client, MessageType::UserApproveResponse);
    }
    UserDenyResponse deny(Peer& caller, uint32_t user_id, const std::string& reason) {
        call(&OrvaneServer::handle_user_deny, *caller.session, UserDenyRequest{user_id, reason});
        return next_record<UserDenyResponse>(*caller.client, MessageType::UserDenyResponse);
    }
    int64_t audit_rows() { return scalar(*server.db, "SELECT COUNT(*) FROM audit_log"); }
    std::string id_of(uint32_t id) { return std::to_string(id); }

    Peer admin;
};

TEST_F(ApprovalHandlers, RefusalsAreTypedAndChangeNothing) {
    Peer plain = member("plain");
    const uint32_t waiting = account("waiting", /*pending=*/true);
    struct Case {
        const char* name;
        Peer* caller;
        uint32_t target;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"not an administrator", &plain, waiting, "Administrator permission required"},
        {"unknown id", &admin, 4242, "User not found"},
        {"not pending", &admin, plain.session->user_id, "User is not pending approval"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UserApproveResponse a = approve(*c.caller, c.target);
        EXPECT_FALSE(a.success);
        EXPECT_EQ(a.message, c.message);
        const UserDenyResponse d = deny(*c.caller, c.target, "spam");
        EXPECT_FALSE(d.success);
        EXPECT_EQ(d.message, c.message);
    }
    EXPECT_EQ(scalar(*server.db, "SELECT pending_approval FROM users WHERE id = " + id_of(waiting)), 1);
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM users"), 3);
    EXPECT_EQ(audit_rows(), 0);

    // A request that does not decode gets nothing.
    const std::vector<uint8_t> cut = {1, 0};
    for (auto handler : {&OrvaneServer::handle_user_approve, &OrvaneServer::handle_user_deny}) {
        BinaryReader r(cut);
        (server.*handler)(*admin.session, r);
    }
    EXPECT_TRUE(frames_before_pong(*admin.client).empty());
}

TEST_F(ApprovalHandlers, ADenialThatCannotDeleteTheAccountRemovesNothing) {
    Peer muted = member("muted", /*pending=*/true);
    const uint32_t id = muted.session->user_id;
    server.roles->assign_default_roles(id);
    const int64_t roles_before = scalar(*server.db, "SELECT COUNT(*) FROM user_roles WHERE user_id = " + id_of(id));
    // A mute names the account without a cascade.
    ASSERT_TRUE(server.roles->set_mute(id, MuteType::Text, true, admin.session->user_id, 0, "flood"));

    const UserDenyResponse d = deny(admin, id, "spam");
    EXPECT_FALSE(d.success);
    EXPECT_EQ(d.message, "Could not delete the account");
    EXPECT_EQ(scalar(*server.db, "SELECT pending_approval FROM users WHERE id = " + id_of(id)), 1);
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM user_roles WHERE user_id = " + id_of(id)), roles_before);
    EXPECT_EQ(audit_rows(), 0);
    ASSERT_NE(server.connections->get_session(muted.session->id), nullptr);
    EXPECT_TRUE(frames_before_pong(*muted.client).empty());  // not told, not thrown out
}

TEST_F(ApprovalHandlers, DoneActionsAreAuditedAndPrinted) {
    const uint32_t pia = account("pia", /*pending=*/true);
    const uint32_t sam = account("sam", /*pending=*/true);
    const uint32_t tom = account("tom", /*pending=*/true);
    server.roles->assign_default_roles(sam);

    testing::internal::CaptureStdout();
    EXPECT_TRUE(approve(admin, pia).success);
    EXPECT_TRUE(deny(admin, sam, "spam").success);
    EXPECT_TRUE(deny(admin, tom, "").success);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[Admin] admin approved user 'pia' (id=" + id_of(pia) + ")\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[Admin] admin denied user 'sam' (id=" + id_of(sam) + "): spam\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[Admin] admin denied user 'tom' (id=" + id_of(tom) + "): (no reason)\n"), std::string::npos)
        << out;

    EXPECT_EQ(scalar(*server.db, "SELECT pending_approval FROM users WHERE id = " + id_of(pia)), 0);
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM users WHERE id IN (" + id_of(sam) + ", " + id_of(tom) + ")"),
              0);
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM user_roles WHERE user_id = " + id_of(sam)), 0);

    const std::string actor = id_of(admin.session->user_id);
    EXPECT_EQ(text(*server.db, "SELECT group_concat(actor_id || '|' || actor_name || '|' || action || '|' || "
                               "target_type || '|' || target_id || '|' || target_name || '|' || details, ';') "
                               "FROM (SELECT * FROM audit_log ORDER BY id)"),
              actor + "|admin|user_approve|user|" + id_of(pia) + "|pia|;" + actor + "|admin|user_deny|user|" +
                  id_of(sam) + "|sam|spam;" + actor + "|admin|user_deny|user|" + id_of(tom) + "|tom|");
}

}  // namespace
}  // namespace orvane::server::test
