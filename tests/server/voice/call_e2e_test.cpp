// The real binary over TLS and UDP: a one-to-one direct call from ring to
// end with its audio relayed, and a rendezvous exchange between two members.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "common/protocol/dm_records.h"
#include "common/protocol/p2p_records.h"
#include "common/protocol/presence_records.h"
#include "common/rendezvous.h"
#include "common/rendezvous_hub.h"
#include "tests/server/voice/relay_fixture.h"
#include "tests/support/e2e_server.h"

namespace orvane::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Runs against the real server binary. SetUp makes alice and bob enter before each test.
class CallE2E : public E2eServer {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(E2eServer::SetUp());
        for (E2eMember* m : {&alice, &bob}) ASSERT_NO_FATAL_FAILURE(enter(*m));
    }

    template <class Record>
    void send(E2eMember& m, MessageType type, const Record& r) {
        // A failed send stops the test and names the member.
        ASSERT_TRUE(send_record(m.client, type, r)) << m.name;
    }

    // Alice and bob become friends and alice opens their conversation.
    uint64_t conversation() {
        // The request names bob by user name, and bob accepts it by alice's id. Each drain clears
        // the friendship notices, so all_of below sees only the conversation's reply.
        send(alice, MessageType::FriendRequestSend, FriendRequestSend{"bob", ""});
        drain(alice);
        send(bob, MessageType::FriendRequestAccept, FriendRequestAccept{alice.id});
        drain(bob);
        drain(alice);
        send(alice, MessageType::DmConversationCreate, DmConversationCreate{{bob.id}, {}});
        const auto made = all_of<DmConversationCreated>(alice, MessageType::DmConversationCreated);
        EXPECT_EQ(made.size(), 1u);
        // Returns 0 when no reply came, which the test's ASSERT_NE then rejects.
        if (made.empty()) return 0;
        EXPECT_TRUE(made[0].success) << made[0].message;
        drain(bob);
        return made[0].conversation_id;
    }

    // Unwraps each RendezvousFrame to its raw bytes, in the order received.
    std::vector<Bytes> rendezvous_frames(E2eMember& m) {
        std::vector<Bytes> out;
        for (const RendezvousFrame& f : all_of<RendezvousFrame>(m, MessageType::RendezvousFrame))
            out.push_back(f.frame);
        return out;
    }

    E2eMember alice{"alice"}, bob{"bob"};
};

TEST_F(CallE2E, OneToOneCallCarriesAudioUntilItEnds) {
    const uint64_t conv = conversation();
    ASSERT_NE(conv, 0u);
    send(alice, MessageType::DmCallStart, DmCallStart{conv});
    const auto a_offer = all_of<DmCallOffer>(alice, MessageType::DmCallOffer);
    ASSERT_EQ(a_offer.size(), 1u);
    // This is the first call on a fresh server, so its id is 1.
    EXPECT_EQ(a_offer[0].dm_call_id, 1u);
    const auto b_frames = drain(bob);
    const auto b_ring = decode_all<DmCallState>(b_frames, MessageType::DmCallState);
    ASSERT_EQ(b_ring.size(), 1u);
    // State 1 is ringing and state 2 is active; bob hears the ring before he answers.
    EXPECT_EQ(b_ring[0].state, 1);

    send(bob, MessageType::DmCallAccept, DmCallAccept{1});
    const auto b_offer = all_of<DmCallOffer>(bob, MessageType::DmCallOffer);
    ASSERT_EQ(b_offer.size(), 1u);
    const auto active = all_of<DmCallState>(alice, MessageType::DmCallState);
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0].state, 2);

    // The router channel a call's token is admitted in. The in-process call test also checks that
    // channel 1 is refused for the same token.
    constexpr uint32_t kRouterChannel = 0x80000001u;
    RelayClient a_udp("127.0.0.1", a_offer[0].udp_port), b_udp("127.0.0.1", b_offer[0].udp_port);
    // Alice's keep-alive gives the relay her UDP address. Bob then sends numbered audio until one
    // packet reaches her, at most 49 tries of 100 ms each, because UDP can drop packets or outrun
    // the keep-alive.
    a_udp.send(keep_alive(a_offer[0].voice_token, kRouterChannel));
    std::optional<Bytes> heard;
    for (uint32_t seq = 1; seq < 50 && !heard; ++seq) {
        b_udp.send(audio(b_offer[0].voice_token, kRouterChannel, seq));
        heard = a_udp.receive(100);
    }
    ASSERT_TRUE(heard.has_value()) << "bob's call audio never reached alice";

    send(alice, MessageType::DmCallEnd, DmCallEnd{1});
    for (E2eMember* m : {&alice, &bob}) {
        const auto ended = all_of<DmCallState>(*m, MessageType::DmCallState);
        ASSERT_EQ(ended.size(), 1u) << m->name;
        // State 0 is ended, and both members are told.
        EXPECT_EQ(ended[0].state, 0) << m->name;
    }
    // Clears any audio still in flight, so a late packet from the live call is not counted below.
    while (a_udp.receive(50)) {
    }
    for (uint32_t seq = 100; seq < 105; ++seq) b_udp.send(audio(b_offer[0].voice_token, kRouterChannel, seq));
    // Five packets sent with bob's token after the end must not reach alice within 300 ms.
    EXPECT_FALSE(a_udp.receive(300).has_value()) << "an ended call's token still relays";
}

TEST_F(CallE2E, RendezvousExchangeBetweenTwoMembers) {
    // The reply each member's first frame receives when the server opens its rendezvous
    // connection.
    const Bytes welcome{0x80, 0x01, 0x02, 0x00, 0x00, 0x00, 0x40, 0x00};
    // Both members subscribe to the same mailbox, derived from the same inputs.
    const rendezvous::MailboxId box = rendezvous::mailbox_id(Bytes{1, 2, 3}, 20000);
    for (E2eMember* m : {&alice, &bob}) {
        send(*m, MessageType::RendezvousFrame, RendezvousFrame{rendezvous::sub_frame({box}, false)});
        EXPECT_EQ(rendezvous_frames(*m), std::vector<Bytes>{welcome}) << m->name;
    }
    const Bytes post = rendezvous::post_frame(box, Bytes{'h', 'i'});
    send(alice, MessageType::RendezvousFrame, RendezvousFrame{post});
    EXPECT_TRUE(rendezvous_frames(alice).empty()) << "no echo";
    // Only the other subscriber receives the post, as a deliver frame with the same payload.
    EXPECT_EQ(rendezvous_frames(bob), std::vector<Bytes>{rendezvous::deliver_frame(box, Bytes{'h', 'i'})});

    // A malformed frame closes bob's rendezvous connection, not his session.
    send(bob, MessageType::RendezvousFrame, RendezvousFrame{Bytes{0x04}});
    // The notice is the last thing bob gets on that rendezvous connection; his session stays
    // logged in.
    EXPECT_EQ(rendezvous_frames(bob),
              std::vector<Bytes>{rendezvous::Hub::notice(rendezvous::NoticeCode::NotAFrame, "not a rendezvous frame")});
    send(alice, MessageType::RendezvousFrame, RendezvousFrame{post});
    EXPECT_TRUE(rendezvous_frames(bob).empty()) << "the closed connection lost its subscriptions";
    send(bob, MessageType::RendezvousFrame, RendezvousFrame{rendezvous::hello_frame()});
    // The hello gets the welcome again but does not restore the old subscription.
    EXPECT_EQ(rendezvous_frames(bob), std::vector<Bytes>{welcome}) << "the next frame opens it again";
}

}  // namespace
}  // namespace orvane::test
