// The member actions by user id, as the administrators' requests will call
// them: each answer, and that a refused action changes nothing.
#include <gtest/gtest.h>

#include "server/admin/member_actions.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

using admin::MemberActionResult;
using MemberActions = LiveServer;

// Two accounts exist, one of them pending, plus an id that nobody holds.
TEST_F(MemberActions, ResultsOfApproveDenyAndKick) {
    const uint32_t settled = account("settled");
    const uint32_t waiting = account("waiting", /*pending=*/true);
    const uint32_t unknown = 4242;

    // Approving or denying someone who is not pending is refused, and so is acting on an unknown
    // id. The user count staying at 2 shows that no refused deny removed an account.
    EXPECT_EQ(admin::approve_member(server, settled).result, MemberActionResult::NotPending);
    EXPECT_EQ(admin::deny_member(server, settled, "").result, MemberActionResult::NotPending);
    EXPECT_EQ(admin::approve_member(server, unknown).result, MemberActionResult::NotFound);
    EXPECT_EQ(admin::deny_member(server, unknown, "").result, MemberActionResult::NotFound);
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM users"), 2);

    // Approval clears pending_approval in the table, after which a deny is refused as NotPending.
    EXPECT_EQ(admin::approve_member(server, waiting).result, MemberActionResult::Done);
    EXPECT_EQ(scalar(*server.db, "SELECT pending_approval FROM users WHERE id = " + std::to_string(waiting)), 0);
    EXPECT_EQ(admin::deny_member(server, waiting, "").result, MemberActionResult::NotPending);

    // settled never logged in, so member_session finds no session for it and the kick answers
    // NotOnline.
    EXPECT_EQ(admin::kick_member(server, admin::member_session(server, settled), "bye"),
              MemberActionResult::NotOnline);
    Peer online = member("online");
    ASSERT_NE(online.session, nullptr);
    // The session id is taken before the kick so the removal can be checked after the session
    // pointer is gone from the table.
    const uint32_t id = online.session->id;
    EXPECT_EQ(admin::member_session(server, online.session->user_id), online.session);
    EXPECT_EQ(admin::kick_member(server, online.session, "bye"), MemberActionResult::Done);
    EXPECT_EQ(server.connections->get_session(id), nullptr);
}

}  // namespace
}  // namespace orvane::server::test
