// The real binary over TLS: status probe before login, registration, login
// with the initial state in order, replacement by a second login, and the
// login rate limit.
#include <gtest/gtest.h>

#include "common/crypto/password_hash.h"
#include "common/protocol/records.h"
#include "tests/support/client_records.h"
#include "tests/support/server_process.h"
#include "tests/support/test_client.h"

namespace orvane::test {
namespace {

const std::vector<std::string> EPHEMERAL_PORTS = {"--port", "0", "--udp-port", "0", "--p2p-port", "0"};

template <class Record>
Record decode(const Frame& frame) {
    Record record;
    BinaryReader reader = frame.reader();
    EXPECT_TRUE(deserialize(reader, record));
    return record;
}

// Frames up to and including the first of type `last`.
std::vector<MessageType> types_until(TestClient& client, MessageType last, std::vector<Frame>* frames = nullptr) {
    std::vector<MessageType> out;
    while (out.size() < 40) {
        auto frame = client.await_frame(10000);
        if (!frame) break;
        out.push_back(static_cast<MessageType>(frame->type));
        if (frames) frames->push_back(*frame);
        if (frame->type == static_cast<uint16_t>(last)) break;
    }
    return out;
}

class AccountFlowE2E : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start(EPHEMERAL_PORTS)) << server.output(); }

    bool connect(TestClient& client, const std::string& source = "") {
        TestClient::Options options;
        options.source_address = source;
        return client.connect(server.tcp_port(), options) && client.read_greeting().has_value();
    }

    ServerProcess server;
};

TEST_F(AccountFlowE2E, RegisterLogInAndGetReplacedBySecondLogin) {
    // A credential as a client derives it; the server treats it as opaque.
    const std::string credential = crypto::derive_login_credential("correct horse", "alice", "salt");

    TestClient first;
    ASSERT_TRUE(connect(first));
    ASSERT_TRUE(first.send_frame(static_cast<uint16_t>(MessageType::ServerStatusRequest), BinaryWriter{}));
    auto status = first.await_frame(10000, static_cast<uint16_t>(MessageType::ServerStatusResponse));
    ASSERT_TRUE(status);
    EXPECT_EQ(decode<ServerStatusResponse>(*status).online_count, 0u);

    ASSERT_TRUE(first.send_frame(static_cast<uint16_t>(MessageType::AuthRegisterRequest),
                                 encode(AuthRegisterRequest{"alice", credential, ""})));
    auto registered = first.await_frame(10000, static_cast<uint16_t>(MessageType::AuthRegisterResponse));
    ASSERT_TRUE(registered);
    EXPECT_TRUE(decode<AuthRegisterResponse>(*registered).success);

    ASSERT_TRUE(first.send_frame(static_cast<uint16_t>(MessageType::AuthLoginRequest),
                                 encode(AuthLoginRequest{"alice", credential, "", ""})));
    std::vector<Frame> frames;
    const std::vector<MessageType> state = types_until(first, MessageType::MemberGateState, &frames);
    // alice is the first account, so the owner and an administrator.
    const std::vector<MessageType> expected = {
        MessageType::AuthLoginResponse,   MessageType::UserBlockList,    MessageType::ChannelReadMarkersSync,
        MessageType::ServerCapabilities,  MessageType::UserMutesSync,    MessageType::UserListResponse,
        MessageType::MyPermissions,       MessageType::SlashCommandList, MessageType::ReportCountNotify,
        MessageType::CustomEmojiListResponse, MessageType::P2pConfig,   MessageType::FileWhitelistGetResponse,
        MessageType::MemberGateState,
    };
    ASSERT_EQ(state, expected) << server.output();
    const auto login = decode<AuthLoginResponse>(frames.front());
    EXPECT_TRUE(login.success);
    EXPECT_EQ(login.user_id, 1u);
    EXPECT_FALSE(login.session_token.is_zero());
    EXPECT_TRUE(decode<MyPermissions>(frames[6]).is_owner);

    TestClient second;
    ASSERT_TRUE(connect(second, "127.0.0.2"));
    ASSERT_TRUE(second.send_frame(static_cast<uint16_t>(MessageType::AuthLoginRequest),
                                  encode(AuthLoginRequest{"alice", credential, "", ""})));
    auto replaced = first.await_frame(10000, static_cast<uint16_t>(MessageType::SessionReplaced));
    ASSERT_TRUE(replaced);
    EXPECT_EQ(decode<SessionReplaced>(*replaced).new_address, "127.0.0.2");
    auto notice = first.await_frame(10000);
    ASSERT_TRUE(notice);
    EXPECT_EQ(decode<ServerNotice>(*notice).text, "Logged in from another location.");
    EXPECT_TRUE(first.await_close(10000));

    std::vector<Frame> second_frames;
    ASSERT_EQ(types_until(second, MessageType::MemberGateState, &second_frames), expected);
    const auto second_login = decode<AuthLoginResponse>(second_frames.front());
    EXPECT_TRUE(second_login.success);
    EXPECT_FALSE(second_login.session_token == login.session_token);

    ASSERT_TRUE(second.send_frame(static_cast<uint16_t>(MessageType::ServerStatusRequest), BinaryWriter{}));
    status = second.await_frame(10000, static_cast<uint16_t>(MessageType::ServerStatusResponse));
    ASSERT_TRUE(status);
    EXPECT_EQ(decode<ServerStatusResponse>(*status).online_count, 1u);
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(AccountFlowE2E, SixthLoginFromOneAddressIsRateLimited) {
    TestClient client;
    ASSERT_TRUE(connect(client, "127.0.0.5"));
    // The first starts a password check; the next four are dropped while it
    // runs (each still takes a token); the sixth finds the bucket empty.
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(client.send_frame(static_cast<uint16_t>(MessageType::AuthLoginRequest),
                                      encode(AuthLoginRequest{"nobody", "x", "", ""})));
    }
    std::vector<std::string> errors;
    for (int i = 0; i < 2; ++i) {
        auto frame = client.await_frame(10000, static_cast<uint16_t>(MessageType::AuthLoginResponse));
        ASSERT_TRUE(frame);
        errors.push_back(decode<AuthLoginResponse>(*frame).error);
    }
    std::sort(errors.begin(), errors.end());
    EXPECT_EQ(errors, (std::vector<std::string>{"Invalid username or password", "Too many login attempts. Please wait."}));
    EXPECT_EQ(server.stop(), 0);
}

}  // namespace
}  // namespace orvane::test
