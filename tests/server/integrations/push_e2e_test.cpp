// Push against the real binary: a member who registered a phone and went
// offline is pushed a direct message through a relay on this machine.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "common/protocol/auth_records.h"
#include "common/protocol/dm_records.h"
#include "common/protocol/presence_records.h"
#include "tests/support/e2e_server.h"
#include "tests/support/http_test_server.h"

namespace orvane::test {
namespace {

class PushE2E : public E2eServer {
protected:
    // The relay is told to answer every POST to /push with 204, and the push settings are appended
    // to the server's ini file before start() so the started binary runs with them. The secret and
    // bundle id written here are the values the assertions below look for.
    void SetUp() override {
        HttpTestServer::Reply ok;
        ok.status = 204;
        relay.reply("/push", ok);
        const std::vector<std::string> args = loose_limits(server);
        std::ofstream(server.dir().file("test_server.ini"), std::ios::app)
            << "push_enabled=true\npush_relay_url=" << relay.url("/push")
            << "\npush_relay_secret=e2e-secret-99\npush_bundle_id=org.mivra.e2e\n";
        // The server's output is attached to a failed start so the cause shows up in the test log.
        ASSERT_TRUE(server.start(args)) << server.output();
    }
    HttpTestServer relay;
};

TEST_F(PushE2E, DirectMessageToAnOfflinePhoneReachesTheRelay) {
    E2eMember alice("alice"), bob("bob");
    enter(alice);
    // The capabilities are decoded from the frames bob receives on entering. With push configured,
    // bit 1 is expected to be set and the configured bundle id to be advertised.
    const auto caps = decode_all<ServerCapabilities>(enter(bob), MessageType::ServerCapabilities);
    ASSERT_EQ(caps.size(), 1u);
    EXPECT_EQ(caps[0].capabilities & 1u, 1u);
    EXPECT_EQ(caps[0].push_bundle_id, "org.mivra.e2e");

    // The token is hex and the bundle matches push_bundle_id, so the registration is expected to
    // succeed.
    ASSERT_TRUE(send_record(bob.client, MessageType::PushDeviceRegister,
                            PushDeviceRegister{"0a1b2c3d", "ios", "prod", "org.mivra.e2e"}));
    const auto acks = all_of<PushDeviceRegisterAck>(bob, MessageType::PushDeviceRegisterAck);
    ASSERT_EQ(acks.size(), 1u);
    ASSERT_TRUE(acks[0].success) << acks[0].message;

    // Friendship comes first, then the conversation is created. Each drain discards the replies
    // the test does not inspect.
    ASSERT_TRUE(send_record(alice.client, MessageType::FriendRequestSend, FriendRequestSend{bob.name, ""}));
    drain(alice);
    ASSERT_TRUE(send_record(bob.client, MessageType::FriendRequestAccept, FriendRequestAccept{alice.id}));
    drain(bob);
    ASSERT_TRUE(send_record(alice.client, MessageType::DmConversationCreate, DmConversationCreate{{bob.id}, {}}));
    const auto created = all_of<DmConversationCreated>(alice, MessageType::DmConversationCreated);
    ASSERT_EQ(created.size(), 1u);
    ASSERT_TRUE(created[0].success) << created[0].message;
    const uint64_t conversation = created[0].conversation_id;

    // Bob's connection is closed and the test waits for "disconnected" in the server output, so
    // the message below is sent while bob is offline, which is the case being tested.
    bob.client.close();
    ASSERT_TRUE(server.wait_for("disconnected"));
    // The payload is 40 opaque bytes. The push body checked below carries a fixed text, not this
    // content.
    const std::vector<uint8_t> sealed(40, 0x5A);
    ASSERT_TRUE(send_record(alice.client, MessageType::DmSend, DmSend{conversation, sealed, 0, 0, {}}));
    drain(alice);

    // Delivery to the relay is asynchronous, so the test polls at most 500 × 10 ms = 5 s for the
    // first request.
    for (int i = 0; i < 500 && relay.requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto requests = relay.requests();
    ASSERT_EQ(requests.size(), 1u) << server.output();
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer e2e-secret-99");
    const auto body = nlohmann::json::parse(requests[0].body);
    EXPECT_EQ(body["title"], "alice");
    EXPECT_EQ(body["body"], "Sent you a message");
    EXPECT_EQ(body["category"], "dm");
    // channel_id is compared as a number, but the data fields are compared as decimal strings made
    // with std::to_string.
    EXPECT_EQ(body["channel_id"], conversation);
    EXPECT_EQ(body["devices"][0]["token"], "0a1b2c3d");
    EXPECT_EQ(body["data"]["conversation_id"], std::to_string(conversation));
    EXPECT_EQ(body["data"]["sender_id"], std::to_string(alice.id));
    EXPECT_EQ(server.output().find("e2e-secret-99"), std::string::npos) << "the secret is never logged";
    // The server is expected to stop with exit code 0.
    EXPECT_EQ(server.stop(), 0);
}

}  // namespace
}  // namespace orvane::test
