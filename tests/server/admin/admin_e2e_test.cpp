// The real binary over TLS with --require-approval: pending members held back
// until an administrator approves them, denials that throw the member out and
// free the name, and the logs and health report as an administrator reads them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/protocol/health_records.h"
#include "common/protocol/moderation_records.h"
#include "common/protocol/records.h"
#include "tests/support/client_records.h"
#include "tests/support/e2e_member.h"
#include "tests/support/e2e_server.h"
#include "tests/support/server_process.h"
#include "tests/support/test_client.h"

namespace orvane::test {
namespace {

std::string notice_text(const Frame& f) { return decode<ServerNotice>(f).text; }

bool send_empty(TestClient& c, MessageType type) { return c.send_frame(static_cast<uint16_t>(type), BinaryWriter{}); }

class AdminE2E : public E2eServer {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start({"--require-approval"}));
        ASSERT_TRUE(connect(owner, server));
        auto reg = register_user(owner, "owner");  // the first account: owner and administrator
        ASSERT_TRUE(reg && reg->success);
        auto in = login(owner, "owner");
        ASSERT_TRUE(in && in->success);
    }

    // Registers `name` and, unless `stay_offline`, logs it in; its user id.
    uint32_t pending_member(TestClient& c, const std::string& name, bool stay_offline = false) {
        EXPECT_TRUE(connect(c, server));
        auto reg = register_user(c, name);
        EXPECT_TRUE(reg && reg->success) << name;
        if (stay_offline) {
            c.close();
            return 0;
        }
        auto in = login(c, name);
        EXPECT_TRUE(in && in->success) << name;
        auto note = c.await_frame(10000, static_cast<uint16_t>(MessageType::ServerNotice));
        EXPECT_TRUE(note && notice_text(*note) == "Your account is pending admin approval. Please wait.");
        return in ? in->user_id : 0;
    }

    // Whether `request` (no payload) is answered with `answer` before the
    // answer to a heartbeat sent after it.
    bool served(TestClient& c, MessageType request, MessageType answer) {
        static int64_t marker = 9000;
        EXPECT_TRUE(send_empty(c, request));
        EXPECT_TRUE(send_record(c, MessageType::HeartbeatPing, HeartbeatPing{++marker}));
        bool answered = false;
        while (auto f = c.await_frame(10000)) {
            if (f->type == static_cast<uint16_t>(answer)) answered = true;
            if (f->type == static_cast<uint16_t>(MessageType::HeartbeatPong) &&
                decode<HeartbeatPong>(*f).client_time == marker)
                return answered;
        }
        ADD_FAILURE() << "no heartbeat answer";
        return answered;
    }

    UserApproveResponse approve(TestClient& c, uint32_t id) {
        EXPECT_TRUE(send_record(c, MessageType::UserApproveRequest, UserApproveRequest{id}));
        return next_record<UserApproveResponse>(c, MessageType::UserApproveResponse, 10000);
    }
    UserDenyResponse deny(TestClient& c, uint32_t id, const std::string& reason) {
        EXPECT_TRUE(send_record(c, MessageType::UserDenyRequest, UserDenyRequest{id, reason}));
        return next_record<UserDenyResponse>(c, MessageType::UserDenyResponse, 10000);
    }
    std::vector<std::string> pending_names() {
        EXPECT_TRUE(send_empty(owner, MessageType::PendingUsersRequest));
        const auto list = next_record<PendingUsersResponse>(owner, MessageType::PendingUsersResponse, 10000);
        EXPECT_TRUE(list.require_approval);
        std::vector<std::string> names;
        for (const PendingUserInfo& u : list.users) names.push_back(u.username);
        return names;
    }

    TestClient owner;
};

TEST_F(AdminE2E, APendingMemberIsHeldBackUntilApproved) {
    TestClient penny;
    const uint32_t id = pending_member(penny, "penny");
    ASSERT_NE(id, 0u);
    EXPECT_FALSE(served(penny, MessageType::ChannelListRequest, MessageType::ChannelListResponse));
    EXPECT_EQ(pending_names(), std::vector<std::string>{"penny"});

    const UserApproveResponse ok = approve(owner, id);
    EXPECT_TRUE(ok.success);
    EXPECT_EQ(ok.message, "");
    const std::vector<Frame> told = frames_until(penny, MessageType::MyPermissions, 10000);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(notice_text(told[0]), "Your account has been approved! Welcome!");
    EXPECT_TRUE(served(penny, MessageType::ChannelListRequest, MessageType::ChannelListResponse));
    EXPECT_TRUE(server.wait_for("[Admin] owner approved user 'penny' (id=" + std::to_string(id) + ")\n"));
    EXPECT_TRUE(pending_names().empty());

    struct Case {
        const char* name;
        uint32_t target;
        const char* message;
    };
    for (const Case& c : {Case{"approved already", id, "User is not pending approval"},
                          Case{"unknown id", 999999, "User not found"}}) {
        SCOPED_TRACE(c.name);
        const UserApproveResponse a = approve(owner, c.target);
        EXPECT_FALSE(a.success);
        EXPECT_EQ(a.message, c.message);
        const UserDenyResponse d = deny(owner, c.target, "spam");
        EXPECT_FALSE(d.success);
        EXPECT_EQ(d.message, c.message);
    }
    // A member who is not an administrator: typed refusals, and no list.
    EXPECT_EQ(approve(penny, 1).message, "Administrator permission required");
    EXPECT_EQ(deny(penny, 1, "").message, "Administrator permission required");
    EXPECT_FALSE(served(penny, MessageType::PendingUsersRequest, MessageType::PendingUsersResponse));
}

TEST_F(AdminE2E, DeniedMembersAreToldThrownOutAndTheirNamesFreed) {
    TestClient pat, quinn, rita;
    const uint32_t pat_id = pending_member(pat, "pat");
    const uint32_t quinn_id = pending_member(quinn, "quinn");
    pending_member(rita, "rita", /*stay_offline=*/true);
    EXPECT_EQ(pending_names(), (std::vector<std::string>{"pat", "quinn", "rita"}));  // oldest first

    EXPECT_TRUE(deny(owner, pat_id, "spam").success);
    auto note = pat.await_frame(10000, static_cast<uint16_t>(MessageType::ServerNotice));
    ASSERT_TRUE(note);
    EXPECT_EQ(notice_text(*note), "Your registration has been denied: spam");
    EXPECT_TRUE(pat.await_close(10000));
    EXPECT_TRUE(server.wait_for("[Admin] owner denied user 'pat' (id=" + std::to_string(pat_id) + "): spam\n"));

    EXPECT_TRUE(deny(owner, quinn_id, "").success);
    note = quinn.await_frame(10000, static_cast<uint16_t>(MessageType::ServerNotice));
    ASSERT_TRUE(note);
    EXPECT_EQ(notice_text(*note), "Your registration has been denied.");
    EXPECT_TRUE(quinn.await_close(10000));
    EXPECT_TRUE(
        server.wait_for("[Admin] owner denied user 'quinn' (id=" + std::to_string(quinn_id) + "): (no reason)\n"));
    EXPECT_EQ(pending_names(), std::vector<std::string>{"rita"});

    TestClient again;
    ASSERT_TRUE(connect(again, server));
    auto reg = register_user(again, "pat");
    ASSERT_TRUE(reg);
    EXPECT_TRUE(reg->success) << reg->message;

    // Both denials in the audit log, newest first.
    ASSERT_TRUE(send_record(owner, MessageType::AuditLogRequest, AuditLogRequest{10, 0, "user_deny"}));
    const auto audit = next_record<AuditLogResponse>(owner, MessageType::AuditLogResponse, 10000);
    ASSERT_EQ(audit.entries.size(), 2u);
    EXPECT_EQ(audit.entries[0].target_name, "quinn");
    EXPECT_EQ(audit.entries[0].details, "");
    EXPECT_EQ(audit.entries[1].target_name, "pat");
    EXPECT_EQ(audit.entries[1].details, "spam");
    EXPECT_EQ(audit.entries[1].actor_name, "owner");

    // The thrown-out sessions logged out; the logins came from loopback.
    ASSERT_TRUE(send_record(owner, MessageType::ConnectionLogRequest, ConnectionLogRequest{50, 0}));
    const auto log = next_record<ConnectionLogResponse>(owner, MessageType::ConnectionLogResponse, 10000);
    std::vector<std::string> seen;
    for (const ConnectionLogEntry& e : log.entries) {
        seen.push_back(e.username + " " + e.action);
        EXPECT_EQ(e.ip, "127.0.0.1");
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"quinn logout", "pat logout", "quinn login", "pat login",
                                               "owner login"}));
}

TEST_F(AdminE2E, HealthCountsAConnectionThatHasNotLoggedInAsASessionOnly) {
    TestClient visitor;
    ASSERT_TRUE(connect(visitor, server));
    ASSERT_TRUE(send_empty(owner, MessageType::ServerHealthRequest));
    const auto r = next_record<ServerHealthResponse>(owner, MessageType::ServerHealthResponse, 10000);
    EXPECT_EQ(r.sessions, 2u);
    EXPECT_EQ(r.online_users, 1u);
    EXPECT_EQ(r.voice_sessions, 0u);
    EXPECT_GT(r.memory_bytes, 0u);
    EXPECT_GT(r.database_bytes, 0u);
    EXPECT_GT(r.bytes_in, 0u);
    EXPECT_GT(r.bytes_out, 0u);
}

}  // namespace
}  // namespace orvane::test
