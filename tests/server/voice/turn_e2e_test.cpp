// The real binary with the relay on: login tells the port with relay true,
// the port answers STUN, and credentials from P2pTurnRequest allocate.
#include <gtest/gtest.h>

#include <string>

#include "common/protocol/p2p_records.h"
#include "tests/server/voice/stun_client.h"
#include "tests/support/e2e_server.h"

namespace orvane::test {
namespace {

// Starts the real server binary with the relay on at a free UDP port, then follows one member from
// login to a TURN allocation. The P2pConfig sent at login must name that port with
// relay_available, a bare Binding on it must succeed, and the credentials from a P2pTurnRequest
// must allocate while a wrong password is refused.
class TurnE2E : public E2eServer {
protected:
    void SetUp() override {
        port = free_udp_port();
        ASSERT_NO_FATAL_FAILURE(start({"--p2p-port", std::to_string(port), "--p2p-relay"}));
    }
    uint16_t port = 0;
    E2eMember alice{"alice"};
};

TEST_F(TurnE2E, IssuedCredentialsAllocateOnTheAnnouncedPort) {
    EXPECT_TRUE(server.wait_for("[P2P] STUN and TURN relay on UDP port " + std::to_string(port)));
    const auto login = enter(alice);
    const auto config = decode_all<P2pConfig>(login, MessageType::P2pConfig);
    ASSERT_EQ(config.size(), 1u);
    EXPECT_EQ(config[0].stun_port, port);
    EXPECT_TRUE(config[0].relay_available);

    Client stun_client(port);
    // A Binding needs no credentials, so a client with none gets a success.
    EXPECT_EQ(stun_client.ask(stun_client.bare(stun::METHOD_BINDING, {})).code(), 0);

    ASSERT_TRUE(send_record(alice.client, MessageType::P2pTurnRequest, P2pTurnRequest{41}));
    const auto answer = all_of<P2pTurnCredentials>(alice, MessageType::P2pTurnCredentials);
    ASSERT_EQ(answer.size(), 1u);
    ASSERT_TRUE(answer[0].ok) << answer[0].error;
    Client turn(port, answer[0].username, answer[0].password);
    const Answer allocated = turn.allocate();
    ASSERT_EQ(allocated.code(), 0);
    EXPECT_TRUE(allocated.address(stun::ATTR_XOR_RELAYED_ADDRESS));
    // The same user name with another password fails the integrity check, and the server answers
    // 401.
    Client stranger(port, answer[0].username, "not-the-password");
    EXPECT_EQ(stranger.allocate().code(), 401);
}

}  // namespace
}  // namespace orvane::test
