// The real binary over TLS: status probe before login, registration, login
// with the initial state in order, replacement by a second login, and the
// login rate limit.
#include <gtest/gtest.h>

#include "common/crypto/password_hash.h"
#include "common/protocol/records.h"
#include "tests/support/client_records.h"
#include "tests/support/e2e_member.h"
#include "tests/support/e2e_server.h"
#include "tests/support/test_client.h"

namespace orvane::test {
namespace {

// The types of `frames`.
std::vector<MessageType> types_of(const std::vector<Frame>& frames) {
    std::vector<MessageType> out;
    // Casting each raw type lets whole sequences compare with == and print on failure.
    for (const Frame& f : frames) out.push_back(static_cast<MessageType>(f.type));
    return out;
}

class AccountFlowE2E : public E2eServer {
protected:
    // Each test gets its own server with default limits, so the login limit below is the stock
    // one.
    void SetUp() override { start_with_default_limits(); }
};

TEST_F(AccountFlowE2E, RegisterLogInAndGetReplacedBySecondLogin) {
    // A credential as a client derives it; the server treats it as opaque.
    const std::string credential = crypto::derive_login_credential("correct horse", "alice", "salt");

    TestClient first;
    ASSERT_TRUE(connect(first, server));
    // Answered before any login, and with nobody online the count is 0.
    ASSERT_TRUE(first.send_frame(static_cast<uint16_t>(MessageType::ServerStatusRequest), BinaryWriter{}));
    auto status = first.await_frame(10000, static_cast<uint16_t>(MessageType::ServerStatusResponse));
    ASSERT_TRUE(status);
    EXPECT_EQ(decode<ServerStatusResponse>(*status).online_count, 0u);

    auto registered = register_user(first, "alice", credential, 10000);
    ASSERT_TRUE(registered);
    EXPECT_TRUE(registered->success);

    ASSERT_TRUE(send_login(first, "alice", credential));
    // Collects every frame up to and including MemberGateState, which closes the initial state.
    const std::vector<Frame> frames = frames_until(first, MessageType::MemberGateState, 10000);
    const std::vector<MessageType> state = types_of(frames);
    // alice is the first account, so the owner and an administrator.
    const std::vector<MessageType> expected = {
        MessageType::AuthLoginResponse,   MessageType::UserBlockList,    MessageType::ChannelReadMarkersSync,
        MessageType::ServerCapabilities,  MessageType::UserMutesSync,    MessageType::UserListResponse,
        MessageType::MyPermissions,       MessageType::SlashCommandList, MessageType::ReportCountNotify,
        MessageType::CustomEmojiListResponse, MessageType::P2pConfig,   MessageType::FileWhitelistGetResponse,
        MessageType::MemberGateState,
    };
    // The whole list is compared, so an added, dropped or reordered frame fails; the server's
    // output helps explain it.
    ASSERT_EQ(state, expected) << server.output();
    const auto login = decode<AuthLoginResponse>(frames.front());
    EXPECT_TRUE(login.success);
    EXPECT_EQ(login.user_id, 1u);
    EXPECT_FALSE(login.session_token.is_zero());
    // frames[6] is MyPermissions by the order just checked.
    EXPECT_TRUE(decode<MyPermissions>(frames[6]).is_owner);

    TestClient second;
    // A second loopback address lets the replacement notice name where the new login came from.
    ASSERT_TRUE(connect(second, server, "127.0.0.2"));
    ASSERT_TRUE(send_login(second, "alice", credential));
    auto replaced = first.await_frame(10000, static_cast<uint16_t>(MessageType::SessionReplaced));
    ASSERT_TRUE(replaced);
    EXPECT_EQ(decode<SessionReplaced>(*replaced).new_address, "127.0.0.2");
    // Awaited without a type, so the notice must be the very next frame after SessionReplaced.
    auto notice = first.await_frame(10000);
    ASSERT_TRUE(notice);
    EXPECT_EQ(decode<ServerNotice>(*notice).text, "Logged in from another location.");
    EXPECT_TRUE(first.await_close(10000));

    const std::vector<Frame> second_frames = frames_until(second, MessageType::MemberGateState, 10000);
    // The second session gets the same initial state, as the account is still the owner.
    ASSERT_EQ(types_of(second_frames), expected);
    const auto second_login = decode<AuthLoginResponse>(second_frames.front());
    EXPECT_TRUE(second_login.success);
    // Each login gets a fresh token, so the replaced session's token is not reused.
    EXPECT_FALSE(second_login.session_token == login.session_token);

    ASSERT_TRUE(second.send_frame(static_cast<uint16_t>(MessageType::ServerStatusRequest), BinaryWriter{}));
    status = second.await_frame(10000, static_cast<uint16_t>(MessageType::ServerStatusResponse));
    ASSERT_TRUE(status);
    // Only the second session counts as online; the first was closed.
    EXPECT_EQ(decode<ServerStatusResponse>(*status).online_count, 1u);
    // A zero exit shows shutdown ran cleanly after the replacement.
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(AccountFlowE2E, SixthLoginFromOneAddressIsRateLimited) {
    TestClient client;
    // Its own address, so no other test's logins share this rate-limit bucket.
    ASSERT_TRUE(connect(client, server, "127.0.0.5"));
    // The first starts a password check; the next four are dropped while it
    // runs (each still takes a token); the sixth finds the bucket empty.
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(send_login(client, "nobody", "x"));
    }
    std::vector<std::string> errors;
    // Two answers: the first attempt's failed check and the sixth's refusal; the four in between
    // get none.
    for (int i = 0; i < 2; ++i) {
        auto frame = client.await_frame(10000, static_cast<uint16_t>(MessageType::AuthLoginResponse));
        ASSERT_TRUE(frame);
        errors.push_back(decode<AuthLoginResponse>(*frame).error);
    }
    // Sorted because the password check finishes later, so the two answers may arrive in either
    // order.
    std::sort(errors.begin(), errors.end());
    EXPECT_EQ(errors, (std::vector<std::string>{"Invalid username or password", "Too many login attempts. Please wait."}));
    EXPECT_EQ(server.stop(), 0);
}

}  // namespace
}  // namespace orvane::test
