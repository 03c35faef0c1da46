// The real binary under password guessing from several loopback addresses:
// the owner keeps getting in while others guess wrong for the name, and
// guesses spread over many addresses are held back, not locked.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/e2e_member.h"
#include "tests/support/e2e_server.h"

namespace orvane::test {
namespace {

class LoginGuardE2E : public E2eServer {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_with_default_limits());
        TestClient c;
        ASSERT_TRUE(connect(c, server, "127.0.0.2"));
        auto reply = register_user(c, "owner", "right");
        ASSERT_TRUE(reply && reply->success) << server.output();
    }

    // One login on a fresh connection from `source`: the error, or "" on success.
    std::string login_from(const std::string& source, const std::string& credential) {
        TestClient c;
        if (!connect(c, server, source)) return "<no connection>";
        if (!send_login(c, "owner", credential)) return "<not sent>";
        auto reply = await<AuthLoginResponse>(c, MessageType::AuthLoginResponse, 90000);
        if (!reply) return "<no reply>";
        return reply->success ? "" : reply->error;
    }

    size_t held_back_lines(const std::string& address) const {
        const std::string line = "[Auth] Login for owner from " + address + " held back";
        const std::string out = server.output();
        size_t n = 0;
        for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++n;
        return n;
    }
};

TEST_F(LoginGuardE2E, OwnerLogsInThroughoutAWrongPasswordAttackFromThreeAddresses) {
    const std::vector<std::string> attackers = {"127.0.1.1", "127.0.1.2", "127.0.1.3"};
    std::vector<std::string> refusals;
    for (int round = 0; round < 7; ++round) {
        SCOPED_TRACE(round);
        for (const std::string& attacker : attackers) refusals.push_back(login_from(attacker, "wrong"));
        // From round 2 the name's limit is spent; the owner's address has no
        // failures, so it does not apply there.
        if (round % 2 == 0) {
            EXPECT_EQ(login_from("127.0.0.2", "right"), "") << server.output();
        }
    }
    // The attack did run into the limits meant for it.
    EXPECT_EQ(std::count(refusals.begin(), refusals.end(), ""), 0);
    EXPECT_NE(std::count(refusals.begin(), refusals.end(), "Too many login attempts for this account. Please wait."),
              0);
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(LoginGuardE2E, GuessesFromManyAddressesAreHeldBackNotLocked) {
    // One wrong guess from each of eleven addresses: none is locked, and the
    // eleventh waits before its check.
    for (int i = 1; i <= 11; ++i) {
        const std::string address = "127.0.2." + std::to_string(i);
        EXPECT_EQ(login_from(address, "wrong"), "Invalid username or password") << address;
        EXPECT_EQ(held_back_lines(address), i == 11 ? 1u : 0u) << address;
    }
    // The owner from an address it never used waits too, and gets in.
    EXPECT_EQ(login_from("127.0.0.3", "right"), "");
    EXPECT_EQ(held_back_lines("127.0.0.3"), 1u);
    // From there on that address is not held back.
    EXPECT_EQ(login_from("127.0.0.3", "right"), "");
    EXPECT_EQ(held_back_lines("127.0.0.3"), 1u);
    EXPECT_EQ(server.stop(), 0);
}

}  // namespace
}  // namespace orvane::test
