// The real binary over TLS: a member changes the password (a wrong current one
// first), after which only the new one logs in.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/protocol/auth_records.h"
#include "common/protocol/message_type.h"
#include "tests/support/client_records.h"
#include "tests/support/e2e_member.h"
#include "tests/support/e2e_server.h"
#include "tests/support/test_client.h"

namespace orvane::test {
namespace {

class PasswordChangeE2E : public E2eServer {
protected:
    void SetUp() override { start_with_default_limits(); }

    // Sends the current and new passwords with the third field set to 0, then waits for the
    // matching response; an empty optional means no response of that type arrived.
    std::optional<PasswordChangeResponse> change(TestClient& c, const std::string& current, const std::string& next) {
        send_record(c, MessageType::PasswordChangeRequest, PasswordChangeRequest{current, next, 0});
        return await<PasswordChangeResponse>(c, MessageType::PasswordChangeResponse);
    }
};

TEST_F(PasswordChangeE2E, OnlyTheNewPasswordLogsInAfterwards) {
    {
        TestClient c;
        ASSERT_TRUE(connect(c, server));
        auto reg = register_user(c, "alice", "old-credential");
        ASSERT_TRUE(reg && reg->success) << (reg ? reg->message : server.output());
        auto l = login(c, "alice", "old-credential");
        ASSERT_TRUE(l && l->success) << (l ? l->error : server.output());

        // The wrong current password is tried first on the same logged-in connection, so the
        // change that follows also shows that a refused attempt left "old-credential" in place.
        auto wrong = change(c, "not-it", "new-credential");
        ASSERT_TRUE(wrong) << server.output();
        EXPECT_FALSE(wrong->success);
        EXPECT_EQ(wrong->message, "Current password is incorrect");

        // A successful change reports an empty message, not a confirmation text.
        auto ok = change(c, "old-credential", "new-credential");
        ASSERT_TRUE(ok) << server.output();
        EXPECT_TRUE(ok->success) << ok->message;
        EXPECT_EQ(ok->message, "");
    }
    {
        // A fresh connection is used so both logins start from an unauthenticated session; the old
        // password must now fail with the generic invalid-login error, and the new one then
        // succeeds on the same connection.
        TestClient c;
        ASSERT_TRUE(connect(c, server));
        auto old = login(c, "alice", "old-credential");
        ASSERT_TRUE(old) << server.output();
        EXPECT_FALSE(old->success);
        EXPECT_EQ(old->error, "Invalid username or password");
        auto fresh = login(c, "alice", "new-credential");
        ASSERT_TRUE(fresh) << server.output();
        EXPECT_TRUE(fresh->success) << fresh->error;
    }
    // The log is searched only after stop returns exit code 0; the trailing newline in the
    // expected line makes "alice" match as the whole user name.
    EXPECT_EQ(server.stop(), 0);
    EXPECT_NE(server.stdout_text().find("[Auth] Password changed for user: alice\n"), std::string::npos);
}

}  // namespace
}  // namespace orvane::test
